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

// The header's fixed-width fields, judged in one word: the lengths of the
// code-length code must make a complete code (zlib refuses an incomplete
// one, and one with no codes at all leaves the end-of-block code without a
// length, which it refuses later).  Most positions fail here.
bool passesQuickChecks(const BitCursor& at) {
  const std::uint64_t head = at.peek();
  if ((head & 7) != 4) {
    return false;
  }
  const std::optional<TableSizes> sizes = tableSizesOf(head >> 3);
  if (!sizes) {
    return false;
  }
  BitCursor lengths = at;
  lengths.skip(3 + kTableSizesBits);
  const std::uint64_t word = lengths.peek();
  unsigned kraft = 0;  // in units of 2^-kMaxCodeLengthBits
  for (unsigned n = 0; n < sizes->code_lengths; ++n) {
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
  const std::optional<TableSizes> sizes = tableSizesOf(in.take(kTableSizesBits));
  if (!sizes) {
    return false;
  }
  std::array<std::uint8_t, kCodeLengthCodes> code_length_lengths{};
  for (unsigned n = 0; n < sizes->code_lengths; ++n) {
    code_length_lengths[kCodeLengthOrder[n]] =
        static_cast<std::uint8_t>(in.take(kCodeLengthLengthBits));
  }
  if (in.overrun() || !codes.code_lengths.build(code_length_lengths)) {
    return false;
  }
  std::array<std::uint8_t, kLitLenCodes + kDistanceCodes> lengths{};
  const unsigned total = sizes->lit_len + sizes->distance;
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
  return !in.overrun() && buildDynamicCodes(std::span(lengths).first(total), sizes->lit_len,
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
