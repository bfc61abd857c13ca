// Reads a stream held whole in memory at any bit, least significant first,
// for the work that starts in the middle of a stream.  The bytes must be
// followed by kBitCursorPadding readable bytes, so that a word can be
// loaded at any position up to the end; a reader checks `overrun` at its
// own pace, each step taking fewer bits than a load returns.
#ifndef QORLIB_INFLATE_BIT_CURSOR_H_
#define QORLIB_INFLATE_BIT_CURSOR_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace qorlib::inflate {

inline constexpr std::size_t kBitCursorPadding = 16;

class BitCursor {
 public:
  BitCursor(std::span<const std::uint8_t> data, std::uint64_t bit)
      : data_(data.data()), size_bits_(std::uint64_t{data.size()} * 8), bit_(bit) {}

  std::uint64_t bit() const { return bit_; }
  void seek(std::uint64_t bit) { bit_ = bit; }
  // Whether a step read past the data's end: what it read is void.
  bool overrun() const { return bit_ > size_bits_; }

  // The next 57 bits or more; bits past the data read as the padding's.
  std::uint64_t peek() const {
    std::uint64_t word = 0;
    std::memcpy(&word, data_ + (bit_ >> 3), sizeof word);
    return word >> (bit_ & 7);
  }
  void skip(unsigned count) { bit_ += count; }
  std::uint32_t take(unsigned count) {
    const auto value = static_cast<std::uint32_t>(peek() & ((std::uint64_t{1} << count) - 1));
    bit_ += count;
    return value;
  }
  void alignToByte() { bit_ = (bit_ + 7) & ~std::uint64_t{7}; }
  const std::uint8_t* byteAt(std::uint64_t bit) const { return data_ + (bit >> 3); }
  std::uint64_t sizeBits() const { return size_bits_; }

 private:
  const std::uint8_t* data_;
  std::uint64_t size_bits_;
  std::uint64_t bit_;
};

}  // namespace qorlib::inflate

#endif  // QORLIB_INFLATE_BIT_CURSOR_H_
