// ByteBuffer: the owned, contiguous, growable byte sequence that qorlib
// returns.  Every buffer the library returns is new and owned by the caller.
//
// Unlike std::vector<std::uint8_t>, a ByteBuffer never zero-fills memory that
// is about to be overwritten, and it grows in place (realloc), so a large
// buffer is never held twice while it grows.
#ifndef QORLIB_BUFFER_H_
#define QORLIB_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <span>

namespace qorlib {

class ByteBuffer {
 public:
  ByteBuffer() noexcept = default;
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer();

  // A buffer of `size` bytes whose contents are unspecified.
  // Throws std::bad_alloc when the memory cannot be had.
  static ByteBuffer uninitialized(std::size_t size);
  // A copy of `bytes`.  Throws std::bad_alloc.
  static ByteBuffer copyOf(std::span<const std::uint8_t> bytes);

  std::uint8_t* data() noexcept { return data_; }
  const std::uint8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

  std::span<std::uint8_t> span() noexcept { return {data_, size_}; }
  std::span<const std::uint8_t> span() const noexcept { return {data_, size_}; }
  operator std::span<const std::uint8_t>() const noexcept { return span(); }

  // Changes the size to `size`, keeping the first min(old, new) bytes; bytes
  // added at the end are unspecified.  Growing may move the data (in place
  // where the allocator can).  Throws std::bad_alloc and then leaves the
  // buffer unchanged.
  void resize(std::size_t size);

 private:
  ByteBuffer(std::uint8_t* data, std::size_t size) noexcept : data_(data), size_(size) {}

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace qorlib

#endif  // QORLIB_BUFFER_H_
