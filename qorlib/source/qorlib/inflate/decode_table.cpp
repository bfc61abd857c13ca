#include "qorlib/inflate/decode_table.h"

#include <algorithm>
#include <array>

#include "qorlib/deflate/constants.h"

namespace qorlib::inflate {

namespace {

using deflate::kMaxCodeBits;

constexpr unsigned kFixedLitLenSymbols = deflate::kFixedLitLenSymbols;  // 288
constexpr unsigned kDistanceSymbols = 32;

unsigned symbolsOf(Alphabet alphabet) {
  switch (alphabet) {
    case Alphabet::code_lengths:
      return deflate::kCodeLengthCodes;
    case Alphabet::lit_len:
      return kFixedLitLenSymbols;
    case Alphabet::distance:
      return kDistanceSymbols;
  }
  return 0;
}

unsigned longestCodeOf(Alphabet alphabet) {
  return alphabet == Alphabet::code_lengths ? deflate::kMaxCodeLengthBits : kMaxCodeBits;
}

// Canonical codes count from their most significant bit; the stream sends
// that bit first, so a table indexed by the stream's next bits sees them
// reversed.
// Swaps ever smaller halves of 16 bits, then keeps the top `length` (at
// most 15).
unsigned reversed(unsigned code, unsigned length) {
  unsigned v = code;
  v = ((v >> 1) & 0x5555u) | ((v & 0x5555u) << 1);
  v = ((v >> 2) & 0x3333u) | ((v & 0x3333u) << 2);
  v = ((v >> 4) & 0x0F0Fu) | ((v & 0x0F0Fu) << 4);
  v = ((v >> 8) & 0x00FFu) | ((v & 0x00FFu) << 8);
  return v >> (16 - length);
}

// Room for the root table and, at worst, a subtable for every symbol.
std::size_t capacityOf(Alphabet alphabet, unsigned root_bits) {
  const unsigned longest = longestCodeOf(alphabet);
  const std::size_t subtables = longest > root_bits ? symbolsOf(alphabet) : 0;
  return (std::size_t{1} << root_bits) +
         (subtables << (longest > root_bits ? longest - root_bits : 0));
}

}  // namespace

Entry entryFor(Alphabet alphabet, unsigned symbol, unsigned length) {
  using namespace deflate;
  const Entry invalid(0, Entry::kInvalid, 0, length);
  switch (alphabet) {
    case Alphabet::code_lengths:
      return Entry(symbol, 0, 0, length);
    case Alphabet::lit_len:
      if (symbol < kLiterals) {
        return Entry(symbol, Entry::kLiteral, 0, length);
      }
      if (symbol == kEndOfBlock) {
        return Entry(0, Entry::kEnd, 0, length);
      }
      if (symbol < kLitLenCodes) {
        const unsigned code = symbol - kEndOfBlock - 1;
        return Entry(kCodes.length_base[code] + kMinMatch, 0, kLengthExtraBits[code], length);
      }
      return invalid;
    case Alphabet::distance:
      if (symbol < kDistanceCodes) {
        return Entry(kCodes.distance_base[symbol] + 1u, 0, kDistanceExtraBits[symbol], length);
      }
      return invalid;
  }
  return invalid;
}

DecodeTable::DecodeTable(Alphabet alphabet, unsigned root_bits)
    : alphabet_(alphabet), root_bits_(root_bits), entries_(capacityOf(alphabet, root_bits)) {}

// Every lookup finds an invalid code one bit long: zlib's answer for the
// codes a set leaves unused.
void DecodeTable::fillInvalid() {
  std::fill_n(entries_.begin(), std::size_t{1} << root_bits_, Entry(0, Entry::kInvalid, 0, 1));
}

bool DecodeTable::build(std::span<const std::uint8_t> lengths) {
  std::array<unsigned, kMaxCodeBits + 1> count{};
  for (const std::uint8_t length : lengths) {
    ++count[length];
  }
  count[0] = 0;
  unsigned longest = kMaxCodeBits;
  while (longest != 0 && count[longest] == 0) {
    --longest;
  }
  if (longest == 0) {
    fillInvalid();
    return true;
  }
  // `left` counts the codes of the current length not yet taken.
  int left = 1;
  for (unsigned length = 1; length <= kMaxCodeBits; ++length) {
    left = 2 * left - static_cast<int>(count[length]);
    if (left < 0) {
      return false;  // over-subscribed
    }
  }
  if (left > 0) {
    // Incomplete: only a single 1-bit literal/length or distance code passes.
    if (alphabet_ == Alphabet::code_lengths || longest != 1) {
      return false;
    }
    fillInvalid();
  }

  // The symbols in canonical order: by length, then by symbol.
  std::array<unsigned, kMaxCodeBits + 2> start{};
  for (unsigned length = 1; length <= kMaxCodeBits; ++length) {
    start[length + 1] = start[length] + count[length];
  }
  std::array<std::uint16_t, kFixedLitLenSymbols> sorted{};
  for (unsigned symbol = 0; symbol < lengths.size(); ++symbol) {
    if (lengths[symbol] != 0) {
      sorted[start[lengths[symbol]]++] = static_cast<std::uint16_t>(symbol);
    }
  }

  // Codes longer than the root share a subtable when their first root_bits
  // bits agree; in canonical order such codes come one after another.  All
  // subtables take the index bits the longest code needs.
  const unsigned root_size = 1u << root_bits_;
  const unsigned sub_bits = longest > root_bits_ ? longest - root_bits_ : 0;
  std::size_t next_subtable = root_size;
  std::size_t subtable = 0;
  unsigned prefix = root_size;  // none yet
  unsigned code = 0;
  unsigned n = 0;
  for (unsigned length = 1; length <= longest; ++length, code <<= 1) {
    for (unsigned i = 0; i < count[length]; ++i, ++n, ++code) {
      const Entry entry = entryFor(alphabet_, sorted[n], length);
      const unsigned index = reversed(code, length);
      if (length <= root_bits_) {
        for (unsigned k = index; k < root_size; k += 1u << length) {
          entries_[k] = entry;
        }
        continue;
      }
      if ((index & (root_size - 1)) != prefix) {
        prefix = index & (root_size - 1);
        subtable = next_subtable;
        next_subtable += std::size_t{1} << sub_bits;
        entries_[prefix] = Entry::link(static_cast<std::uint32_t>(subtable), sub_bits, root_bits_);
      }
      for (unsigned k = index >> root_bits_; k < (1u << sub_bits);
           k += 1u << (length - root_bits_)) {
        entries_[subtable + k] = entry;
      }
    }
  }
  return true;
}

}  // namespace qorlib::inflate
