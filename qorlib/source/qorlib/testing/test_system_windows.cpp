#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <array>
#include <stdexcept>

#include "qorlib/testing/test_system.h"

namespace qorlib::testing {

bool descriptorIsOpen(int fd) {
  return ::_get_osfhandle(fd) != -1;
}

void closeDescriptor(int fd) {
  ::_close(fd);
}

std::FILE* readEndOfClosedPipe() {
  std::array<int, 2> fds{};
  if (::_pipe(fds.data(), 4096, _O_BINARY) != 0) {
    throw std::runtime_error("no pipe");
  }
  ::_close(fds[1]);
  return ::_fdopen(fds[0], "rb");
}

// Reserved but not committed: reading it would fault, which suits tests
// whose code must refuse the span before looking at it.
ReservedAddressSpace::ReservedAddressSpace(std::size_t size)
    : data_(::VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS)), size_(size) {
  if (data_ == nullptr) {
    throw std::runtime_error("no address space");
  }
}

ReservedAddressSpace::~ReservedAddressSpace() {
  ::VirtualFree(data_, 0, MEM_RELEASE);
}

}  // namespace qorlib::testing
