// ScratchFile: a temporary file for tests, removed when the object goes.
#ifndef QORLIB_TESTING_SCRATCH_FILE_H_
#define QORLIB_TESTING_SCRATCH_FILE_H_

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <stdexcept>
#include <string>

#include "qorlib/io/file.h"

namespace qorlib::testing {

// The file lives in the system's temporary folder under a random name, so
// that tests running at once never meet.
class ScratchFile {
 public:
  explicit ScratchFile(std::span<const std::uint8_t> contents = {}) {
    std::random_device random;
    const std::uint64_t tag = (std::uint64_t{random()} << 32) | random();
    path_ =
        (std::filesystem::temp_directory_path() / ("qorlib_test_" + std::to_string(tag))).string();
    std::ofstream out(path_, std::ios::binary);
    out.write(reinterpret_cast<const char*>(contents.data()),
              static_cast<std::streamsize>(contents.size()));
    if (!out.flush()) {
      throw std::runtime_error("could not fill " + path_);
    }
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile() { std::remove(path_.c_str()); }

  const std::string& path() const { return path_; }

  // Sets the length without writing data; the file system keeps it sparse
  // where it can.
  void truncate(std::uint64_t length) const { std::filesystem::resize_file(path_, length); }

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
