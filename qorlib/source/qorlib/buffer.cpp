#include "qorlib/buffer.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace qorlib {

namespace {

// The C allocator, not new[], so that resize() can use realloc: it grows a
// block in place or remaps large blocks without holding the old and the new
// copy at once.
std::uint8_t* checked(void* memory) {
  if (memory == nullptr) {
    throw std::bad_alloc();
  }
  return static_cast<std::uint8_t*>(memory);
}

}  // namespace

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

ByteBuffer::~ByteBuffer() {
  std::free(data_);
}

ByteBuffer ByteBuffer::uninitialized(std::size_t size) {
  if (size == 0) {
    return ByteBuffer();
  }
  return ByteBuffer(checked(std::malloc(size)), size);
}

ByteBuffer ByteBuffer::copyOf(std::span<const std::uint8_t> bytes) {
  ByteBuffer copy = uninitialized(bytes.size());
  if (!bytes.empty()) {
    std::memcpy(copy.data_, bytes.data(), bytes.size());
  }
  return copy;
}

void ByteBuffer::resize(std::size_t size) {
  if (size == size_) {
    return;
  }
  if (size == 0) {
    std::free(std::exchange(data_, nullptr));
    size_ = 0;
    return;
  }
  // On failure realloc leaves the old block alone, and so does this buffer.
  data_ = checked(std::realloc(data_, size));
  size_ = size;
}

}  // namespace qorlib
