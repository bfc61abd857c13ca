/*
 * A block passes through one slot: submit copies it in, a ring thread runs code on it, and
 * joinOldest waits for that, appends the bits and frees the slot. The ring's submitted and retired
 * counts number the blocks, so they are joined in the order they came.
 */
#include "qorlib/deflate/block_pipeline.h"

#include <algorithm>

#include "qorlib/internal/contract.h"

namespace qorlib::deflate {

BlockPipeline::BlockPipeline(unsigned workers)
    : slots_(makeSlots(workers)),
      ring_(workers, slots_.size(), [this](std::size_t slot) { code(slots_[slot]); }) {}

// All the slots' room, taken before any thread starts.
std::vector<BlockPipeline::Slot> BlockPipeline::makeSlots(unsigned workers) {
  std::vector<Slot> slots(std::max(workers, 1u) + kSpareSlots);
  for (Slot& slot : slots) {
    slot.symbols.reserve(kSymbolsPerBlock + 1);
    // A block's data can be stored only while it is in the window.
    slot.raw.reserve(kBufferSize);
    slot.coded.reset(new std::uint8_t[kCodedSize]);
  }
  return slots;
}

Block BlockPipeline::blockOf(const Slot& slot) {
  Block block{slot.symbols, std::nullopt, false};
  if (slot.has_raw) {
    block.raw = std::span<const std::uint8_t>(slot.raw);
  }
  return block;
}

void BlockPipeline::code(Slot& slot) {
  BitWriter out(std::span<std::uint8_t>(slot.coded.get(), kCodedSize));
  slot.moved = codeMovableBlock(blockOf(slot), out);
  // Flushing first leaves in the tail only the bits of an unfinished byte, so size and tail
  // together hold the block's exact bit length.
  out.flushWholeBytes();
  slot.coded_size = out.size();
  slot.coded_tail = out.tail();
}

bool BlockPipeline::oldestReady() {
  // The count of retired blocks is also the oldest block's number: after 3 joins, block 3 is next.
  return !empty() && ring_.done(ring_.retired());
}

void BlockPipeline::submit(const Block& block) {
  QORLIB_EXPECTS(!full() && !block.last);
  Slot& slot = slots_[ring_.slotOf(ring_.submitted())];
  slot.symbols.assign(block.symbols.begin(), block.symbols.end());
  slot.has_raw = block.raw.has_value();
  if (slot.has_raw) {
    QORLIB_EXPECTS(block.raw->size() <= slot.raw.capacity());  // never allocates here
    slot.raw.assign(block.raw->begin(), block.raw->end());
  }
  ring_.submit();
}

void BlockPipeline::joinOldest(BitWriter& out) {
  QORLIB_EXPECTS(!empty());
  ring_.wait(ring_.retired());
  const Slot& slot = slots_[ring_.slotOf(ring_.retired())];
  if (slot.moved) {
    out.putBitString(std::span<const std::uint8_t>(slot.coded.get(), slot.coded_size),
                     slot.coded_tail);
  } else {
    codeBlock(blockOf(slot), out);
  }
  // Retiring comes last, since it lets a later submit overwrite the slot read above.
  ring_.retire();
}

}  // namespace qorlib::deflate
