// Codes parsed blocks on other threads while the parse goes on, and joins
// their bits to the stream in the parse's order.
//
// A fixed or dynamic block that is not the final one has the same bits at
// every bit offset, so a worker codes it from offset 0 into an area of its
// own and the join shifts the bits into place.  Stored blocks and the final
// block depend on their offset: the join codes those itself, from a copy of
// the block.  The stream is therefore exactly the one-thread stream.
#ifndef QORLIB_DEFLATE_BLOCK_PIPELINE_H_
#define QORLIB_DEFLATE_BLOCK_PIPELINE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "qorlib/deflate/bit_writer.h"
#include "qorlib/deflate/block_coder.h"
#include "qorlib/deflate/worker_ring.h"

namespace qorlib::deflate {

class BlockPipeline {
 public:
  // Starts `workers` threads (at least 1) with room for a few blocks each,
  // bytesFor in all.  Throws std::system_error when a thread cannot start
  // (no thread is then left running) and std::bad_alloc.
  explicit BlockPipeline(unsigned workers);

  // Blocks in flight beyond one per worker, so that the parse need not wait
  // for a join while the workers are busy.
  static constexpr std::size_t kSpareSlots = 2;
  // The memory the pipeline takes on `workers` threads, their stacks included.
  static constexpr std::size_t bytesFor(unsigned workers) {
    const std::size_t slots = std::size_t{workers < 1 ? 1u : workers} + kSpareSlots;
    return sizeof(BlockPipeline) + WorkerRing::bytesFor(workers) +
           slots * (sizeof(Slot) + kSlotBytes);
  }

  bool empty() const { return ring_.empty(); }
  bool full() const { return ring_.full(); }
  // Whether the oldest block's coding is over, so that joining it does not wait.
  bool oldestReady();

  // Copies `block` (which must not be the final one) and hands it to a
  // worker.  The pipeline must not be full.
  void submit(const Block& block);

  // Waits for the oldest block and writes its bits at `out`'s position.
  // The pipeline must not be empty.
  void joinOldest(BitWriter& out);

 private:
  struct Slot {
    std::vector<Symbol> symbols;
    std::vector<std::uint8_t> raw;
    bool has_raw = false;
    std::unique_ptr<std::uint8_t[]> coded;
    std::size_t coded_size = 0;
    BitTail coded_tail;
    bool moved = false;  // coded from offset 0; else the join codes it
  };

  // A slot's symbols, the data of a block that may be stored, and its bits.
  static constexpr std::size_t kCodedSize = kMaxBlockBytes + BitWriter::kSlack;
  static constexpr std::size_t kSlotBytes =
      (kSymbolsPerBlock + 1) * sizeof(Symbol) + kBufferSize + kCodedSize;

  static std::vector<Slot> makeSlots(unsigned workers);
  static Block blockOf(const Slot& slot);
  static void code(Slot& slot);

  // Declared before the ring, whose threads use them until it stops.
  std::vector<Slot> slots_;
  WorkerRing ring_;
};

}  // namespace qorlib::deflate

#endif  // QORLIB_DEFLATE_BLOCK_PIPELINE_H_
