// Codes one block: chooses between a stored, a fixed-code and a dynamic-code
// block by their exact sizes in bits, and writes it.  A block's bits depend
// only on its symbols, its raw bytes, whether it is the final block, and the
// bit offset where it starts; blocks can therefore be coded apart and joined.
#ifndef QORLIB_DEFLATE_BLOCK_CODER_H_
#define QORLIB_DEFLATE_BLOCK_CODER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "qorlib/deflate/bit_writer.h"
#include "qorlib/deflate/constants.h"
#include "qorlib/deflate/symbols.h"

namespace qorlib::deflate {

struct Block {
  // At most kSymbolsPerBlock + 1 symbols.
  std::span<const Symbol> symbols;
  // The bytes the symbols stand for, when they are all still at hand: only
  // then may the block be stored.
  std::optional<std::span<const std::uint8_t>> raw;
  bool last = false;
};

// The most bytes codeBlock can write for any block (plus the writer's slack).
inline constexpr std::size_t kMaxBlockBytes = std::size_t{112} * 1024;

// The type the block's sizes choose.
BlockType chooseBlockType(const Block& block);

// Writes `block` at the writer's position.  The final block ends on a byte
// boundary.
void codeBlock(const Block& block, BitWriter& out);

// Codes `block` as codeBlock does when its bits are the same at every bit
// offset: a fixed or dynamic block that is not the final one.  A stored
// block pads to a byte boundary and the final block ends on one, so their
// bits depend on where they start: for them nothing is written and the
// result is false.
bool codeMovableBlock(const Block& block, BitWriter& out);

// Writes a stored block of `bytes` (at most 65535 of them).
void writeStoredBlock(std::span<const std::uint8_t> bytes, bool last, BitWriter& out);

// Writes the head of a stored block of `length` bytes (at most 65535), up
// to where its bytes begin; the caller sends the bytes.
void writeStoredHead(std::size_t length, bool last, BitWriter& out);

}  // namespace qorlib::deflate

#endif  // QORLIB_DEFLATE_BLOCK_CODER_H_
