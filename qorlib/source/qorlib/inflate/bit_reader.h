// The stream's bits, least significant first, gathered in a 64-bit buffer.
// The careful path pulls one byte at a time and only when a step needs it,
// so that between runs the buffer holds only bytes the stream has used in
// part, and a stream's end leaves every byte after it untaken.  The fast
// loop refills a word at a time and gives back what it did not use.
#ifndef QORLIB_INFLATE_BIT_READER_H_
#define QORLIB_INFLATE_BIT_READER_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qorlib::inflate {

class BitReader {
 public:
  // Starts reading `input`; the bits already gathered stay in front of it.
  void attach(std::span<const std::uint8_t> input) {
    next_ = input.data();
    begin_ = input.data();
    end_ = input.data() + input.size();
  }

  // Bytes taken from the input attached last.
  std::size_t taken() const { return static_cast<std::size_t>(next_ - begin_); }
  std::size_t bytesLeft() const { return static_cast<std::size_t>(end_ - next_); }

  // Makes `count` bits (at most 57) available, pulling whole bytes; false
  // when the input ends first (the bytes pulled stay gathered).
  bool need(unsigned count) {
    while (count_ < count) {
      if (next_ == end_) {
        return false;
      }
      bits_ |= std::uint64_t{*next_++} << count_;
      count_ += 8;
    }
    return true;
  }

  // Puts `count` bits of `value` (at most 16) in front of what follows.
  void prime(unsigned count, std::uint32_t value) {
    bits_ |= std::uint64_t{value & ((1u << count) - 1)} << count_;
    count_ += count;
  }

  // Pulls one more byte; false at the end of the input.
  bool pullByte() { return need(count_ + 8); }

  unsigned available() const { return count_; }
  // The gathered bits; those beyond `available()` are zero.
  std::uint64_t bits() const { return bits_; }
  std::uint32_t peek(unsigned count) const {
    return static_cast<std::uint32_t>(bits_ & ((std::uint64_t{1} << count) - 1));
  }
  void drop(unsigned count) {
    bits_ >>= count;
    count_ -= count;
  }
  std::uint32_t take(unsigned count) {
    const std::uint32_t value = peek(count);
    drop(count);
    return value;
  }
  // Drops the bits left in a partly used byte.
  void alignToByte() { drop(count_ & 7); }

  // Copies up to `out.size()` whole bytes from the input; only while no
  // bits are gathered (after alignToByte and taking what was gathered).
  std::size_t copyBytes(std::span<std::uint8_t> out) {
    // A run may come with no input at all: copy, unlike memcpy, takes a null
    // source for nothing.
    const std::size_t n = std::min(out.size(), bytesLeft());
    std::copy(next_, next_ + n, out.data());
    next_ += n;
    return n;
  }

  // For the fast loop: the raw state, taken and put back around it.
  struct Raw {
    std::uint64_t bits;
    unsigned count;
    const std::uint8_t* next;
  };
  Raw raw() const { return {bits_, count_, next_}; }
  const std::uint8_t* end() const { return end_; }
  // Puts back the fast loop's state, returning whole unused bytes to the
  // input as far as they came from it, and clearing the bits beyond the count.
  void restore(Raw raw) {
    const auto pulled = static_cast<unsigned>(raw.next - next_);
    const unsigned back = std::min(raw.count / 8, pulled);
    next_ = raw.next - back;
    count_ = raw.count - 8 * back;
    bits_ = count_ == 0 ? 0 : raw.bits & (~std::uint64_t{0} >> (64 - count_));
  }

 private:
  std::uint64_t bits_ = 0;
  unsigned count_ = 0;
  const std::uint8_t* next_ = nullptr;
  const std::uint8_t* begin_ = nullptr;
  const std::uint8_t* end_ = nullptr;
};

}  // namespace qorlib::inflate

#endif  // QORLIB_INFLATE_BIT_READER_H_
