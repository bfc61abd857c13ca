// Finds where a block starts in the middle of a deflate stream, without
// decoding what comes before: a position holds a start when a non-final
// dynamic block's header there passes every check zlib 1.2.13 makes of a
// header.  Real streams put such a header about every 14-36 KiB of
// compressed data, and random bits pass all the checks very rarely; the
// decoder that starts at a position found here proves it or fails.
#ifndef QORLIB_INFLATE_BLOCK_FINDER_H_
#define QORLIB_INFLATE_BLOCK_FINDER_H_

#include <cstdint>
#include <optional>
#include <span>

#include "qorlib/inflate/bit_cursor.h"
#include "qorlib/inflate/decode_table.h"

namespace qorlib::inflate {

// A dynamic block's codes, and the code that sends their lengths.
struct DynamicCodes {
  DynamicCodes();
  DecodeTable code_lengths;
  DecodeTable lit_len;
  DecodeTable distance;
};

// Reads a dynamic block's header, from just after its three first bits, and
// builds its codes; false where zlib refuses the header, or where the data
// ends first.
bool readDynamicCodes(BitCursor& in, DynamicCodes& codes);

// Whether the three bits at the cursor open a non-final dynamic block.
inline bool opensDynamicBlock(const BitCursor& in) {
  return (in.peek() & 7) == 4;
}

// The first position in [`from`, `to`) of `data` (followed by
// kBitCursorPadding readable bytes) where a non-final dynamic block's
// header passes zlib's checks, as a bit offset.  `scratch` is working room.
std::optional<std::uint64_t> findDynamicBlock(std::span<const std::uint8_t> data,
                                              std::uint64_t from, std::uint64_t to,
                                              DynamicCodes& scratch);

}  // namespace qorlib::inflate

#endif  // QORLIB_INFLATE_BLOCK_FINDER_H_
