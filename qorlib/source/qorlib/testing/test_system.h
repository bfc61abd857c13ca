// For tests: what the tests need from the operating system, one file for
// each system (test_system_posix.cpp, test_system_windows.cpp).
#ifndef QORLIB_TESTING_TEST_SYSTEM_H_
#define QORLIB_TESTING_TEST_SYSTEM_H_

#include <cstddef>
#include <cstdio>

namespace qorlib::testing {

// Whether the C library's file descriptor `fd` is open.
bool descriptorIsOpen(int fd);

// Closes the C library's file descriptor `fd` (under a stream that still
// uses it, to make the stream's next read fail).
void closeDescriptor(int fd);

// A binary stream on the reading end of a pipe whose writing end is closed;
// the caller closes it.  Throws std::runtime_error when no pipe can be made.
std::FILE* readEndOfClosedPipe();

// `size` bytes of address space that hold no memory, for code that must
// refuse so long a span before it reads any of it (a read may fault);
// released when the object goes.  Throws
// std::runtime_error when the space cannot be reserved.
class ReservedAddressSpace {
 public:
  explicit ReservedAddressSpace(std::size_t size);
  ~ReservedAddressSpace();
  ReservedAddressSpace(const ReservedAddressSpace&) = delete;
  ReservedAddressSpace& operator=(const ReservedAddressSpace&) = delete;

  const void* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }

 private:
  void* data_;
  std::size_t size_;
};

}  // namespace qorlib::testing

#endif  // QORLIB_TESTING_TEST_SYSTEM_H_
