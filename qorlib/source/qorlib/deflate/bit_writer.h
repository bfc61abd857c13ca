// Packs bit fields into bytes, least significant bit first, as deflate
// streams order them.  Huffman codes are written bit-reversed by the caller.
#ifndef QORLIB_DEFLATE_BIT_WRITER_H_
#define QORLIB_DEFLATE_BIT_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "qorlib/internal/contract.h"

namespace qorlib::deflate {

// The bits written after the last whole byte: fewer than 8 of them.  A block
// coded elsewhere can start from such a tail and so be joined to the stream
// at any bit offset.
struct BitTail {
  std::uint64_t bits = 0;
  unsigned count = 0;
  bool operator==(const BitTail&) const = default;
};

// Writes into a caller-owned byte area that must have room for everything
// written plus kSlack bytes (whole 64-bit words are stored at once).  The
// area is borrowed for the writer's lifetime.  Exceeding the room is a
// programming error and ends the process.
class BitWriter {
 public:
  static constexpr std::size_t kSlack = 8;

  BitWriter(std::span<std::uint8_t> out, BitTail tail = {})
      : out_(out), bits_(tail.bits), count_(tail.count) {}

  // Appends the low `n` bits of `value`; `n` is at most 32 and `value` has no
  // bits set above them.
  void put(std::uint64_t value, unsigned n) {
    bits_ |= value << count_;
    count_ += n;
    if (count_ >= 32) {
      spill();
    }
  }

  // Fills the last byte with zero bits, so that what follows starts on a
  // byte boundary.
  void alignToByte() {
    count_ = (count_ + 7) & ~7u;
    flushWholeBytes();
  }

  // Appends bytes; the writer must be on a byte boundary.
  void putBytes(std::span<const std::uint8_t> bytes) {
    flushWholeBytes();
    QORLIB_EXPECTS(count_ == 0 && bytes.size() + kSlack <= out_.size() - size_);
    if (!bytes.empty()) {
      std::memcpy(out_.data() + size_, bytes.data(), bytes.size());
    }
    size_ += bytes.size();
  }

  // Appends a bit string written elsewhere from offset 0: its whole `bytes`
  // and then the bits of `tail`.
  void putBitString(std::span<const std::uint8_t> bytes, BitTail tail) {
    flushWholeBytes();
    if (count_ == 0) {
      putBytes(bytes);
    } else {
      QORLIB_EXPECTS(bytes.size() + kSlack <= out_.size() - size_);
      // Eight bytes a round: each shifted past the bits already waiting.
      std::size_t i = 0;
      for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word = 0;
        for (unsigned k = 0; k < 8; ++k) {
          word |= std::uint64_t{bytes[i + k]} << (8 * k);
        }
        bits_ |= word << count_;
        storeWord();
        size_ += 8;
        bits_ = word >> (64 - count_);
      }
      for (; i < bytes.size(); ++i) {
        put(bytes[i], 8);
      }
    }
    put(tail.bits, tail.count);
  }

  // Moves every whole byte into the area; fewer than 8 bits stay behind.
  void flushWholeBytes() {
    storeWord();
    const unsigned whole = count_ / 8;
    size_ += whole;
    bits_ = whole == 8 ? 0 : bits_ >> (8 * whole);
    count_ -= 8 * whole;
  }

  // The number of whole bytes written so far (after flushWholeBytes, all of them).
  std::size_t size() const { return size_; }
  // The bits not yet in a whole byte; only meaningful after flushWholeBytes.
  BitTail tail() const { return {bits_, count_}; }

 private:
  void spill() {
    storeWord();
    size_ += 4;
    bits_ >>= 32;
    count_ -= 32;
  }

  void storeWord() {
    QORLIB_EXPECTS(size_ + kSlack <= out_.size());
    std::uint8_t word[8];
    for (unsigned i = 0; i < 8; ++i) {
      word[i] = static_cast<std::uint8_t>(bits_ >> (8 * i));
    }
    std::memcpy(out_.data() + size_, word, 8);
  }

  std::span<std::uint8_t> out_;
  std::size_t size_ = 0;
  std::uint64_t bits_;
  unsigned count_;
};

}  // namespace qorlib::deflate

#endif  // QORLIB_DEFLATE_BIT_WRITER_H_
