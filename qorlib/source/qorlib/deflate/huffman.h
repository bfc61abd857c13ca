// Huffman code lengths and codes for one alphabet of a block.
//
// The lengths are not merely optimal: the stream's bytes depend on which of
// several equally good trees is built, so the builder fixes every choice.
// Symbols leave a binary heap lightest first, ties going to the shallower
// subtree; when a branch passes the length limit, the lengths are repaired
// by moving leaves down from the deepest level that still has room, and the
// repaired lengths are handed out again to the leaves in the order the heap
// gave them up.
#ifndef QORLIB_DEFLATE_HUFFMAN_H_
#define QORLIB_DEFLATE_HUFFMAN_H_

#include <cstdint>
#include <span>

namespace qorlib::deflate {

// Builds code lengths for the symbols of `freqs` (at most 286) into
// `lengths` (as long as `freqs`), none longer than `max_bits` (at most 15).
// A code always gets at least two symbols: when fewer than two have a
// frequency, the lowest unused symbols among 0 and 1 (or the one after the
// highest used) are given length 1 without being counted.  Returns the
// highest symbol with a nonzero length.
int buildCodeLengths(std::span<const std::uint32_t> freqs, unsigned max_bits,
                     std::span<std::uint8_t> lengths);

// Fills `codes` with the canonical codes of `lengths` (the first
// `max_symbol` + 1 of them), bit-reversed so that they can be written least
// significant bit first.  Symbols of length 0 get no code.
void buildCodes(std::span<const std::uint8_t> lengths, int max_symbol,
                std::span<std::uint16_t> codes);

}  // namespace qorlib::deflate

#endif  // QORLIB_DEFLATE_HUFFMAN_H_
