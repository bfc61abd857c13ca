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

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "qorlib/deflate/bit_writer.h"
#include "qorlib/deflate/block_coder.h"

namespace qorlib::deflate {

class BlockPipeline {
 public:
  // Starts `workers` threads (at least 1) with room for a few blocks each.
  // Throws std::system_error when a thread cannot start (no thread is then
  // left running) and std::bad_alloc.  Each block in flight holds about
  // 240 KiB.
  explicit BlockPipeline(unsigned workers);
  ~BlockPipeline();
  BlockPipeline(const BlockPipeline&) = delete;
  BlockPipeline& operator=(const BlockPipeline&) = delete;

  bool empty() const { return submitted_ == joined_; }
  bool full() const { return submitted_ - joined_ == slots_.size(); }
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
    bool done = false;
  };

  Block blockOf(const Slot& slot) const;
  void work();
  void code(Slot& slot);
  void stop();

  std::vector<Slot> slots_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable work_done_;
  bool stopping_ = false;
  // Counts of blocks ever submitted, taken by a worker and joined; block n
  // lives in slot n % slots_.size().
  std::size_t submitted_ = 0;
  std::size_t taken_ = 0;
  std::size_t joined_ = 0;
};

}  // namespace qorlib::deflate

#endif  // QORLIB_DEFLATE_BLOCK_PIPELINE_H_
