#include "qorlib/inflate/block_finder.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include "qorlib/deflate/constants.h"
#include "qorlib/inflate/dynamic_header.h"

namespace qorlib::inflate {

namespace {

using namespace deflate;

constexpr unsigned kCountsBits = 5 + 5 + 4;
constexpr unsigned kCodeLengthLengthBits = 3;

// The header's fixed-width fields, judged in one word: the lengths of the
// code-length code must make a complete code (zlib refuses an incomplete
// one, and one with no codes at all leaves the end-of-block code without a
// length, which it refuses later).  Most positions fail here.
bool passesQuickChecks(const BitCursor& at) {
  const std::uint64_t head = at.peek();
  if ((head & 7) != 4) {
    return false;
  }
  const auto lit_len = static_cast<unsigned>((head >> 3) & 31) + kLiterals + 1;
  const auto distance = static_cast<unsigned>((head >> 8) & 31) + 1;
  if (lit_len > kLitLenCodes || distance > kDistanceCodes) {
    return false;
  }
  const auto count = static_cast<unsigned>((head >> 13) & 15) + 4;
  BitCursor lengths = at;
  lengths.skip(3 + kCountsBits);
  const std::uint64_t word = lengths.peek();
  unsigned kraft = 0;  // in units of 2^-kMaxCodeLengthBits
  for (unsigned n = 0; n < count; ++n) {
    const auto length = static_cast<unsigned>((word >> (kCodeLengthLengthBits * n)) & 7);
    if (length != 0) {
      kraft += 1u << (kMaxCodeLengthBits - length);
    }
  }
  return kraft == 1u << kMaxCodeLengthBits;
}

}  // namespace

DynamicCodes::DynamicCodes()
    : code_lengths(Alphabet::code_lengths, kMaxCodeLengthBits),
      lit_len(Alphabet::lit_len, kLitLenRootBits),
      distance(Alphabet::distance, kDistanceRootBits) {}

// zlib's order: the counts, the code-length code, the lengths (a repeat
// judged once its extra bits are read), the end-of-block code's length, then
// each code.  A code-length code with no codes decodes each bit as a zero
// length, as zlib's does.
bool readDynamicCodes(BitCursor& in, DynamicCodes& codes) {
  const unsigned lit_len_count = in.take(5) + kLiterals + 1;
  const unsigned distance_count = in.take(5) + 1;
  const unsigned code_length_count = in.take(4) + 4;
  if (lit_len_count > kLitLenCodes || distance_count > kDistanceCodes) {
    return false;
  }
  std::array<std::uint8_t, kCodeLengthCodes> code_length_lengths{};
  for (unsigned n = 0; n < code_length_count; ++n) {
    code_length_lengths[kCodeLengthOrder[n]] =
        static_cast<std::uint8_t>(in.take(kCodeLengthLengthBits));
  }
  if (in.overrun() || !codes.code_lengths.build(code_length_lengths)) {
    return false;
  }
  std::array<std::uint8_t, kLitLenCodes + kDistanceCodes> lengths{};
  const unsigned total = lit_len_count + distance_count;
  unsigned have = 0;
  while (have < total) {
    if (in.overrun()) {
      return false;
    }
    const std::uint64_t bits = in.peek();
    const Entry entry = codes.code_lengths.lookup(bits);
    const unsigned symbol = entry.value();
    if (symbol < kRepeatPrevious) {
      in.skip(entry.length());
      lengths[have++] = static_cast<std::uint8_t>(symbol);
      continue;
    }
    const unsigned extra = kCodeLengthExtraBits[symbol];
    in.skip(entry.length());
    const std::optional<LengthRun> run =
        repeatRun(symbol, in.take(extra), std::span(lengths).first(have), total);
    if (!run) {
      return false;
    }
    std::fill_n(lengths.begin() + have, run->count, run->length);
    have += run->count;
  }
  return !in.overrun() && buildDynamicCodes(std::span(lengths).first(total), lit_len_count,
                                            codes.lit_len, codes.distance);
}

std::optional<std::uint64_t> findDynamicBlock(std::span<const std::uint8_t> data,
                                              std::uint64_t from, std::uint64_t to,
                                              DynamicCodes& scratch) {
  BitCursor at(data, from);
  for (std::uint64_t bit = from; bit < to; ++bit) {
    at.seek(bit);
    if (!passesQuickChecks(at)) {
      continue;
    }
    BitCursor header = at;
    header.skip(3);
    if (readDynamicCodes(header, scratch)) {
      return bit;
    }
  }
  return std::nullopt;
}

}  // namespace qorlib::inflate
