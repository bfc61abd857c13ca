// The rules of a dynamic block's header that every reader of one applies,
// in zlib's order: the block decoder, resumable at any bit, and the block
// finder, which tests candidate offsets whole.
#ifndef QORLIB_INFLATE_DYNAMIC_HEADER_H_
#define QORLIB_INFLATE_DYNAMIC_HEADER_H_

#include <cstdint>
#include <optional>
#include <span>

#include "qorlib/deflate/constants.h"
#include "qorlib/inflate/decode_table.h"

namespace qorlib::inflate {

// HLIT, HDIST and HCLEN come first, 5, 5 and 4 bits, and are judged only
// once all three are read; then 3 bits for each code-length code's length.
inline constexpr unsigned kTableSizesBits = 5 + 5 + 4;
inline constexpr unsigned kCodeLengthLengthBits = 3;

// How many lengths of each code the header states.
struct TableSizes {
  unsigned lit_len = 0;
  unsigned distance = 0;
  unsigned code_lengths = 0;
};

// The sizes in the kTableSizesBits of `fields` (first field lowest), or
// nullopt where zlib refuses them: more than 286 literal/length or 30
// distance codes.
inline std::optional<TableSizes> tableSizesOf(std::uint64_t fields) {
  const TableSizes sizes{static_cast<unsigned>(fields & 31) + deflate::kLiterals + 1,
                         static_cast<unsigned>((fields >> 5) & 31) + 1,
                         static_cast<unsigned>((fields >> 10) & 15) + 4};
  if (sizes.lit_len > deflate::kLitLenCodes || sizes.distance > deflate::kDistanceCodes) {
    return std::nullopt;
  }
  return sizes;
}

// A run of equal code lengths that a repeat symbol stands for.
struct LengthRun {
  std::uint8_t length = 0;
  unsigned count = 0;
};

// The run of repeat `symbol` (16-18) whose extra bits read `extra`, after
// the lengths `so_far` of `total`.  nullopt where zlib refuses it: a repeat
// of the previous length with none before it, or a run past `total`.
inline std::optional<LengthRun> repeatRun(unsigned symbol, unsigned extra,
                                          std::span<const std::uint8_t> so_far, unsigned total) {
  if (symbol == deflate::kRepeatPrevious && so_far.empty()) {
    return std::nullopt;
  }
  const LengthRun run{symbol == deflate::kRepeatPrevious ? so_far.back() : std::uint8_t{0},
                      extra + (symbol == deflate::kRepeatZeros11 ? 11U : 3U)};
  if (so_far.size() + run.count > total) {
    return std::nullopt;
  }
  return run;
}

// Builds the block's two codes from all of its `lengths`, the first
// `lit_len_count` of them the literal/length code's: false where zlib
// refuses them, with its checks in its order (no end-of-block code, then
// the literal/length set, then the distance set).
inline bool buildDynamicCodes(std::span<const std::uint8_t> lengths, unsigned lit_len_count,
                              DecodeTable& lit_len, DecodeTable& distance) {
  return lengths[deflate::kEndOfBlock] != 0 && lit_len.build(lengths.first(lit_len_count)) &&
         distance.build(lengths.subspan(lit_len_count));
}

}  // namespace qorlib::inflate

#endif  // QORLIB_INFLATE_DYNAMIC_HEADER_H_
