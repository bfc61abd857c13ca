#include "qorlib/io/file.h"

#include <sys/types.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "qorlib/internal/binary_mode.h"
#include "qorlib/internal/contract.h"

namespace qorlib::io {

IOError::IOError(std::string_view text, int error_number, SourcePlace place)
    : Error(std::string(text) + " (" + std::strerror(error_number) + ")", place),
      error_number_(error_number) {}

std::string_view IOError::kind() const noexcept {
  return "qorlib.io.IOError";
}

// The record that all copies of a handle share; the shared_ptr around it
// keeps the count of the handles.
struct File::Shared {
  std::FILE* stream;
  bool owned;  // false for borrowed standard streams

  Shared(std::FILE* s, bool o) noexcept : stream(s), owned(o) {}
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
  // Released without close(): a close failure has nobody left to hear it.
  ~Shared() {
    if (stream != nullptr && owned) {
      std::fclose(stream);
    }
  }
};

File::File(std::FILE* stream, std::string name) : name_(std::move(name)) {
  try {
    shared_ = std::make_shared<Shared>(stream, true);
  } catch (...) {
    // The stream was handed over; it must not leak with the failed handle.
    if (stream != nullptr) {
      std::fclose(stream);
    }
    throw;
  }
  if (stream != nullptr) {
    internal::makeBinary(stream);
  }
}

File File::borrow(std::FILE* stream) {
  File file;
  file.shared_ = std::make_shared<Shared>(stream, false);
  if (stream != nullptr) {
    internal::makeBinary(stream);
  }
  return file;
}

bool File::isOpen() const noexcept {
  return stream() != nullptr;
}

std::FILE* File::stream() const noexcept {
  return shared_ ? shared_->stream : nullptr;
}

std::uint64_t File::size() const {
  std::FILE* s = stream();
  QORLIB_EXPECTS(s != nullptr);
  const off_t here = ftello(s);
  if (here < 0) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  if (fseeko(s, 0, SEEK_END) != 0) {
    throw IOError("", errno);
  }
  const off_t end = ftello(s);
  const int end_errno = errno;
  // Put the position back whether or not the end position could be taken.
  if (fseeko(s, here, SEEK_SET) != 0) {
    throw IOError("", errno);
  }
  if (end < 0) {
    throw IOError("", end_errno);
  }
  return static_cast<std::uint64_t>(end);
}

std::span<std::uint8_t> File::rawRead(std::span<std::uint8_t> buffer) const {
  if (buffer.empty()) {
    throw Error("rawRead must take a non-empty buffer");
  }
  std::FILE* s = stream();
  QORLIB_EXPECTS(s != nullptr);
  const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), s);
  if (std::ferror(s) != 0) {
    throw IOError("", errno);
  }
  return buffer.first(got);
}

std::string writeFailureText(std::uint64_t written, std::uint64_t size, std::string_view name) {
  return "Wrote " + std::to_string(written) + " instead of " + std::to_string(size) +
         " objects of type void to file `" + std::string(name) + "'";
}

void File::rawWrite(std::span<const std::uint8_t> data) const {
  if (data.empty()) {
    return;
  }
  std::FILE* s = stream();
  QORLIB_EXPECTS(s != nullptr);
  const std::size_t wrote = std::fwrite(data.data(), 1, data.size(), s);
  if (wrote != data.size()) {
    const int error_number = errno;
    throw IOError(writeFailureText(wrote, data.size(), name_), error_number);
  }
}

void File::close() {
  if (!shared_) {
    return;
  }
  // Every copy sees the stream gone; this copy lets go of the record.
  std::FILE* s = std::exchange(shared_->stream, nullptr);
  shared_.reset();
  if (s != nullptr && std::fclose(s) != 0) {
    const int error_number = errno;
    throw IOError("Could not close file `" + name_ + "'", error_number);
  }
}

}  // namespace qorlib::io
