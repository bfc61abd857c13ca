#include "qorlib/inflate/decode_table.h"

#include <algorithm>
#include <array>
#include <bit>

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
// reversed.  The code after `code`, both `length` bits long and reversed:
// adding one to a code clears its trailing ones and sets the zero above
// them, which reversed are the leading ones and the highest zero.  The
// last code of a length, all ones, stays as it is.
unsigned nextReversed(unsigned code, unsigned length) {
  const unsigned highest_zero = std::bit_floor(~code & ((1u << length) - 1));
  return (code & (highest_zero - 1)) | highest_zero;
}

// Room for the root table and, at worst, a subtable for every symbol.
std::size_t capacityOf(Alphabet alphabet, unsigned root_bits) {
  const unsigned longest = longestCodeOf(alphabet);
  const std::size_t subtables = longest > root_bits ? symbolsOf(alphabet) : 0;
  return (std::size_t{1} << root_bits) +
         (subtables << (longest > root_bits ? longest - root_bits : 0));
}

// The entry of `symbol` for a code of no length yet.
constexpr Entry symbolEntry(Alphabet alphabet, unsigned symbol) {
  using namespace deflate;
  const Entry invalid(0, Entry::kInvalid, 0, 0);
  switch (alphabet) {
    case Alphabet::code_lengths:
      return Entry(symbol, 0, 0, 0);
    case Alphabet::lit_len:
      if (symbol < kLiterals) {
        return Entry(symbol, Entry::kLiteral, 0, 0);
      }
      if (symbol == kEndOfBlock) {
        return Entry(0, Entry::kEnd, 0, 0);
      }
      if (symbol < kLitLenCodes) {
        const unsigned code = symbol - kEndOfBlock - 1;
        return Entry(kCodes.length_base[code] + kMinMatch, 0, kLengthExtraBits[code], 0);
      }
      return invalid;
    case Alphabet::distance:
      if (symbol < kDistanceCodes) {
        return Entry(kCodes.distance_base[symbol] + 1u, 0, kDistanceExtraBits[symbol], 0);
      }
      return invalid;
  }
  return invalid;
}

template <Alphabet kAlphabet, std::size_t kSymbols>
constexpr std::array<Entry, kSymbols> makeSymbolEntries() {
  std::array<Entry, kSymbols> entries{};
  for (unsigned symbol = 0; symbol < kSymbols; ++symbol) {
    entries[symbol] = symbolEntry(kAlphabet, symbol);
  }
  return entries;
}

// Every symbol's entry, worked out once at compile time.
const Entry* symbolEntries(Alphabet alphabet) {
  static constexpr auto kCodeLengths =
      makeSymbolEntries<Alphabet::code_lengths, deflate::kCodeLengthCodes>();
  static constexpr auto kLitLen = makeSymbolEntries<Alphabet::lit_len, kFixedLitLenSymbols>();
  static constexpr auto kDistance = makeSymbolEntries<Alphabet::distance, kDistanceSymbols>();
  switch (alphabet) {
    case Alphabet::code_lengths:
      return kCodeLengths.data();
    case Alphabet::lit_len:
      return kLitLen.data();
    case Alphabet::distance:
      return kDistance.data();
  }
  return nullptr;
}

}  // namespace

Entry entryFor(Alphabet alphabet, unsigned symbol, unsigned length) {
  return symbolEntries(alphabet)[symbol].withLength(length);
}

DecodeTable::DecodeTable(Alphabet alphabet, unsigned root_bits)
    : alphabet_(alphabet), root_bits_(root_bits), entries_(capacityOf(alphabet, root_bits)) {}

// Copies the root's first 2^bits entries to the next 2^bits.
void DecodeTable::doubleRoot(unsigned bits) {
  const auto half = static_cast<std::ptrdiff_t>(1) << bits;
  std::copy(entries_.begin(), entries_.begin() + half, entries_.begin() + half);
}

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

  // The root is filled as if it were indexed by only as many bits as the
  // codes of the current length take, one entry a code; as the length
  // grows by one, the entries so far are copied once to the upper half,
  // where the shorter codes belong as well.  (An incomplete set's one code
  // leaves its other half invalid.)
  // Codes longer than the root share a subtable when their first root_bits
  // bits agree; in canonical order such codes come one after another.  All
  // subtables take the index bits the longest code needs.
  const Entry* const symbols = symbolEntries(alphabet_);
  const unsigned root_size = 1u << root_bits_;
  const unsigned sub_bits = longest > root_bits_ ? longest - root_bits_ : 0;
  std::size_t next_subtable = root_size;
  std::size_t subtable = 0;
  unsigned prefix = root_size;  // none yet
  unsigned index = 0;           // the current code, reversed
  unsigned n = 0;
  for (unsigned length = 1; length <= longest; ++length) {
    if (length > 1 && length <= root_bits_) {
      doubleRoot(length - 1);
    }
    for (unsigned i = 0; i < count[length]; ++i, ++n, index = nextReversed(index, length)) {
      const Entry entry = symbols[sorted[n]].withLength(length);
      if (length <= root_bits_) {
        entries_[index] = entry;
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
  for (unsigned bits = longest; bits < root_bits_; ++bits) {
    doubleRoot(bits);
  }
  return true;
}

}  // namespace qorlib::inflate
