// ScratchFile: a temporary file for tests, removed when the object goes.
#ifndef QORLIB_TESTING_SCRATCH_FILE_H_
#define QORLIB_TESTING_SCRATCH_FILE_H_

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <stdexcept>
#include <string>

#include "qorlib/io/file.h"

namespace qorlib::testing {

class ScratchFile {
 public:
  explicit ScratchFile(std::span<const std::uint8_t> contents = {}) {
    const char* dir = std::getenv("TMPDIR");
    path_ = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/qorlib_test_XXXXXX";
    const int fd = mkstemp(path_.data());
    if (fd < 0) {
      throw std::runtime_error("mkstemp failed for " + path_);
    }
    const bool written = contents.empty() || ::write(fd, contents.data(), contents.size()) ==
                                                 static_cast<ssize_t>(contents.size());
    ::close(fd);
    if (!written) {
      throw std::runtime_error("could not fill " + path_);
    }
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile() { std::remove(path_.c_str()); }

  const std::string& path() const { return path_; }

  // Sets the length without writing data; the file system keeps it sparse.
  void truncate(std::uint64_t length) const {
    if (::truncate(path_.c_str(), static_cast<off_t>(length)) != 0) {
      throw std::runtime_error("could not truncate " + path_);
    }
  }

  io::File open(const char* mode = "rb") const {
    std::FILE* stream = std::fopen(path_.c_str(), mode);
    if (stream == nullptr) {
      throw std::runtime_error("could not open " + path_);
    }
    return io::File(stream, path_);
  }

 private:
  std::string path_;
};

}  // namespace qorlib::testing

#endif  // QORLIB_TESTING_SCRATCH_FILE_H_
