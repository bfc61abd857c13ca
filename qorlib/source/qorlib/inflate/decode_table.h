// Decode tables for canonical Huffman codes, built from code lengths with
// the acceptance rules of zlib 1.2.13: an over-subscribed set is refused; an
// incomplete set is refused except a literal/length or distance code of one
// 1-bit code; a set with no codes at all is accepted, and every lookup in
// it finds an invalid entry one bit long.
#ifndef QORLIB_INFLATE_DECODE_TABLE_H_
#define QORLIB_INFLATE_DECODE_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qorlib::inflate {

// One table entry: the bits its code takes with its extra bits, the code's
// own length, flags and a value.
//   bits  0-7  bits taken in all: the code and the extra bits that follow it
//              (a length's or distance's); for a link, the root's index bits
//   bits  8-11 code length (the whole code, also for an entry reached through
//              a link); for a link, how many index bits its subtable takes
//   bit  12    literal: the value is the byte
//   bit  13    end of block
//   bit  14    invalid: a code no symbol may have
//   bit  15    link: the value is where the subtable starts
//   bits 16-31 value: a literal, a length, a distance, or a code-length symbol
// The fast loop drops a code and its extra bits in one step by the low
// byte, and finds the extra bits' value by shifting what it dropped right
// by bits 8-15, which for a length or a distance hold just the code length.
class Entry {
 public:
  static constexpr std::uint32_t kLiteral = 1u << 12;
  static constexpr std::uint32_t kEnd = 1u << 13;
  static constexpr std::uint32_t kInvalid = 1u << 14;
  static constexpr std::uint32_t kLink = 1u << 15;
  static constexpr std::uint32_t kFlags = kLiteral | kEnd | kInvalid | kLink;

  constexpr Entry() = default;
  constexpr Entry(std::uint32_t value, std::uint32_t flags, unsigned extra, unsigned length)
      : raw_(value << 16 | flags | length << 8 | (length + extra)) {}
  // A link to the subtable at `start`, indexed by `subtable_bits` bits that
  // follow the root's `root_bits`.
  static constexpr Entry link(std::uint32_t start, unsigned subtable_bits, unsigned root_bits) {
    return fromRaw(start << 16 | kLink | subtable_bits << 8 | root_bits);
  }

  constexpr unsigned length() const { return (raw_ >> 8) & 0xF; }
  constexpr unsigned extra() const { return totalBits() - length(); }
  // The code's bits and its extra bits.
  constexpr unsigned totalBits() const { return raw_ & 0xFF; }
  constexpr unsigned subtableBits() const { return (raw_ >> 8) & 0xF; }
  constexpr unsigned value() const { return raw_ >> 16; }
  // The whole entry, whose low byte is the bits taken in all.
  constexpr std::uint32_t raw() const { return raw_; }
  constexpr bool has(std::uint32_t flag) const { return (raw_ & flag) != 0; }
  // A length or a distance: none of the flags is set.
  constexpr bool isPlain() const { return (raw_ & kFlags) == 0; }
  // This entry for a code `length` bits long, whatever length it had: the
  // bits taken in all follow, the extra bits staying as they are.
  constexpr Entry withLength(unsigned length) const {
    return Entry(value(), raw_ & kFlags, extra(), length);
  }
  constexpr bool operator==(const Entry&) const = default;

 private:
  static constexpr Entry fromRaw(std::uint32_t raw) {
    Entry e;
    e.raw_ = raw;
    return e;
  }
  std::uint32_t raw_ = 0;
};

// What the symbols of a code stand for.
enum class Alphabet {
  code_lengths,  // 0-18, the value is the symbol
  lit_len,       // literals, end of block, lengths 3-258; 286 and 287 are invalid
  distance,      // distances 1-32768; 30 and 31 are invalid
};

// Root table sizes for the block decoders: most literal/length and
// distance codes take one lookup; code-length codes never need more.
inline constexpr unsigned kLitLenRootBits = 10;
inline constexpr unsigned kDistanceRootBits = 8;

// A built code: a root table indexed by the next `root_bits` bits of the
// stream (least significant first) and, behind links, subtables for the
// longer codes.
class DecodeTable {
 public:
  // Codes no longer than `root_bits` need one lookup.  Holds the room for
  // the largest code of `alphabet` from the start.
  DecodeTable(Alphabet alphabet, unsigned root_bits);

  // Builds the code whose symbol n has the length `lengths[n]` (0: unused).
  // Returns false, leaving the table unusable, for a set zlib refuses.
  bool build(std::span<const std::uint8_t> lengths);

  unsigned rootBits() const { return root_bits_; }
  const Entry* data() const { return entries_.data(); }

  // The entry for the code at the bottom of `bits`; bits beyond the code are
  // read only as far as the code is long.  Follows a link.
  Entry lookup(std::uint64_t bits) const {
    const Entry root = entries_[bits & ((1u << root_bits_) - 1)];
    if (!root.has(Entry::kLink)) {
      return root;
    }
    return entries_[subtableIndex(root, bits, root_bits_)];
  }

  // Where the entry behind the root's link `link` lies for the code at the
  // bottom of `bits`: the subtable is indexed by the bits after the root's.
  // The decoding loop calls this with the root's size as a constant.
  static constexpr std::size_t subtableIndex(Entry link, std::uint64_t bits, unsigned root_bits) {
    return link.value() + ((bits >> root_bits) & ((1u << link.subtableBits()) - 1));
  }

 private:
  void doubleRoot(unsigned bits);
  void fillInvalid();

  Alphabet alphabet_;
  unsigned root_bits_;
  std::vector<Entry> entries_;
};

// The entry symbol `symbol` of `alphabet` decodes to, for a code `length`
// bits long.
Entry entryFor(Alphabet alphabet, unsigned symbol, unsigned length);

}  // namespace qorlib::inflate

#endif  // QORLIB_INFLATE_DECODE_TABLE_H_
