/*
 * Serves the tests through plain POSIX calls, throwing when a pipe or mapping cannot be made.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>

#include "qorlib/testing/test_system.h"

namespace qorlib::testing {

bool descriptorIsOpen(int fd) {
  // Any failure other than EBADF still counts as open.
  return fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

void closeDescriptor(int fd) {
  ::close(fd);
}

std::FILE* readEndOfClosedPipe() {
  std::array<int, 2> fds{};
  if (pipe(fds.data()) != 0) {
    throw std::runtime_error("no pipe");
  }
  ::close(fds[1]);
  // The stream takes over fds[0], so the caller's fclose closes both.
  return fdopen(fds[0], "rb");
}

ReservedAddressSpace::ReservedAddressSpace(std::size_t size)
    : data_(mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)),
      size_(size) {
  // mmap fails with MAP_FAILED, not null; throwing here means the destructor's munmap never runs.
  if (data_ == MAP_FAILED) {
    throw std::runtime_error("no address space");
  }
}

ReservedAddressSpace::~ReservedAddressSpace() {
  munmap(data_, size_);
}

}  // namespace qorlib::testing
