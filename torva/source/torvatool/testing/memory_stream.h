// For tests: a FILE* whose contents can be read back as text.
#ifndef TORVATOOL_TESTING_MEMORY_STREAM_H_
#define TORVATOOL_TESTING_MEMORY_STREAM_H_

#include <cstdio>
#include <stdexcept>
#include <string>

namespace torvatool::testing {

// A nameless temporary file (std::tmpfile, binary on every system), which
// every system has, unlike a stream in memory.  It goes when the object goes.
class MemoryStream {
 public:
  MemoryStream() : file_(std::tmpfile()) {
    if (file_ == nullptr) {
      throw std::runtime_error("no temporary file for a test stream");
    }
  }
  ~MemoryStream() { std::fclose(file_); }
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;

  std::FILE* file() const { return file_; }
  // Everything written so far; writing may go on after it.
  std::string text() {
    std::string contents;
    std::rewind(file_);
    char chunk[4096];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file_)) > 0;) {
      contents.append(chunk, got);
    }
    std::fseek(file_, 0, SEEK_END);
    return contents;
  }

 private:
  std::FILE* file_;
};

}  // namespace torvatool::testing

#endif  // TORVATOOL_TESTING_MEMORY_STREAM_H_
