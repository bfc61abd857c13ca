#include "torvatool/result_sink.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <string>
#include <utility>

#include "qorlib/buffer.h"

namespace torvatool {
namespace {

using qorlib::ByteBuffer;

// The write failure's report: `written` of the result's `size` bytes
// reached the file `name`.
[[noreturn]] void throwWriteError(std::uint64_t written, std::uint64_t size,
                                  const std::string& name, int error_number) {
  throw qorlib::io::IOError(qorlib::io::writeFailureText(written, size, name), error_number);
}

// A result held for standard output stays in memory up to this size; beyond
// it, it moves to a scratch file, so that memory stays flat whatever its size.
constexpr std::size_t kHeldInMemory = std::size_t{4} << 20;

class HeldResult final : public ResultSink {
 public:
  explicit HeldResult(qorlib::io::File out) : out_(std::move(out)) {}

  void append(std::span<const std::uint8_t> bytes) override {
    if (!scratch_ && !holdInMemory(bytes)) {
      moveToScratchFile();
    }
    if (scratch_ && error_number_ == 0 && scratch_->append(bytes) < bytes.size()) {
      error_number_ = scratch_->errorNumber();
    }
    size_ += bytes.size();
  }

  platform::OutputStatus claimPlace(const qorlib::io::File& /*input*/, bool /*replace*/) override {
    return platform::OutputStatus::created;
  }

  void overwrite(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    if (!scratch_) {
      std::copy(bytes.begin(), bytes.end(), held_.data() + offset);
    } else if (error_number_ == 0 && scratch_->writeAt(offset, bytes) < bytes.size()) {
      error_number_ = scratch_->errorNumber();
    }
  }

  bool complete() override {
    if (!scratch_) {
      out_.rawWrite(held_.span().first(static_cast<std::size_t>(size_)));
      return true;
    }
    // Nothing has reached standard output when the scratch file failed.
    if (error_number_ != 0) {
      throwWriteError(0, size_, out_.name(), error_number_);
    }
    const std::uint64_t wrote = scratch_->copyTo(out_.stream(), size_);
    if (wrote < size_) {
      throwWriteError(wrote, size_, out_.name(), errno);
    }
    return true;
  }

  bool writeFailed() const override { return error_number_ != 0; }

 private:
  // Adds `bytes` to the result held in memory; false, holding nothing
  // more, where the result would outgrow kHeldInMemory or the memory cannot
  // be had: where the address space is limited, the engine's threads may
  // have taken what is left, and the scratch file needs none.
  bool holdInMemory(std::span<const std::uint8_t> bytes) {
    const auto held = static_cast<std::size_t>(size_);
    if (held + bytes.size() > kHeldInMemory) {
      return false;
    }
    if (held + bytes.size() > held_.size()) {
      try {
        // Doubling keeps the copies few; realloc grows large blocks in place.
        held_.resize(std::min(std::max(held + bytes.size(), 2 * held_.size()), kHeldInMemory));
      } catch (const std::bad_alloc&) {
        return false;
      }
    }
    std::copy(bytes.begin(), bytes.end(), held_.data() + held);
    return true;
  }

  void moveToScratchFile() {
    scratch_ = std::make_unique<platform::ScratchFile>();
    if (scratch_->append(held_.span().first(static_cast<std::size_t>(size_))) < size_) {
      error_number_ = scratch_->errorNumber();
    }
    held_ = ByteBuffer();
  }

  qorlib::io::File out_;
  ByteBuffer held_;
  std::unique_ptr<platform::ScratchFile> scratch_;
  std::uint64_t size_ = 0;  // bytes of the result so far
  int error_number_ = 0;    // the scratch file's first failed write
};

class FileResult final : public ResultSink {
 public:
  explicit FileResult(std::unique_ptr<platform::OutputFile> output) : output_(std::move(output)) {}

  void append(std::span<const std::uint8_t> bytes) override {
    if (error_number_ == 0) {
      const std::size_t wrote = output_->append(bytes);
      written_ += wrote;
      if (wrote < bytes.size()) {
        error_number_ = output_->errorNumber();
      }
    }
    size_ += bytes.size();
  }

  platform::OutputStatus claimPlace(const qorlib::io::File& input, bool replace) override {
    return output_->claim(input, replace);
  }

  void overwrite(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    if (error_number_ == 0 && output_->writeAt(offset, bytes) < bytes.size()) {
      error_number_ = output_->errorNumber();
    }
  }

  bool complete() override {
    if (error_number_ != 0) {
      throwWriteError(written_, size_, output_->name(), error_number_);
    }
    return output_->commit();
  }

  bool writeFailed() const override { return error_number_ != 0; }

 private:
  std::unique_ptr<platform::OutputFile> output_;
  std::uint64_t written_ = 0;  // bytes that reached the file, in order
  std::uint64_t size_ = 0;     // bytes of the result so far
  int error_number_ = 0;
};

}  // namespace

std::unique_ptr<ResultSink> holdFor(qorlib::io::File out) {
  return std::make_unique<HeldResult>(std::move(out));
}

std::unique_ptr<ResultSink> writeInto(std::unique_ptr<platform::OutputFile> output) {
  return std::make_unique<FileResult>(std::move(output));
}

}  // namespace torvatool
