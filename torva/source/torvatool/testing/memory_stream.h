// For tests: a FILE* whose contents can be read back as text.
#ifndef TORVATOOL_TESTING_MEMORY_STREAM_H_
#define TORVATOOL_TESTING_MEMORY_STREAM_H_

#include <cstdio>
#include <cstdlib>
#include <string>

namespace torvatool::testing {

class MemoryStream {
 public:
  MemoryStream() : file_(open_memstream(&data_, &size_)) {}
  ~MemoryStream() {
    std::fclose(file_);
    std::free(data_);
  }
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;

  std::FILE* file() const { return file_; }
  std::string text() {
    std::fflush(file_);
    return std::string(data_, size_);
  }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

}  // namespace torvatool::testing

#endif  // TORVATOOL_TESTING_MEMORY_STREAM_H_
