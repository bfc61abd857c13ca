#include "qorlib/deflate/block_pipeline.h"

#include "qorlib/internal/contract.h"

namespace qorlib::deflate {

namespace {

constexpr std::size_t kCodedSize = kMaxBlockBytes + BitWriter::kSlack;
// Blocks in flight beyond one per worker, so that the parse need not wait
// for a join while the workers are busy.
constexpr std::size_t kSpareSlots = 2;

}  // namespace

BlockPipeline::BlockPipeline(unsigned workers) : slots_(std::max(workers, 1u) + kSpareSlots) {
  for (Slot& slot : slots_) {
    slot.symbols.reserve(kSymbolsPerBlock + 1);
    slot.coded.reset(new std::uint8_t[kCodedSize]);
  }
  try {
    for (unsigned i = 0; i < std::max(workers, 1u); ++i) {
      threads_.emplace_back([this] { work(); });
    }
  } catch (...) {
    stop();
    throw;
  }
}

BlockPipeline::~BlockPipeline() {
  stop();
}

void BlockPipeline::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& t : threads_) {
    t.join();
  }
  threads_.clear();
}

Block BlockPipeline::blockOf(const Slot& slot) const {
  Block block{slot.symbols, std::nullopt, false};
  if (slot.has_raw) {
    block.raw = std::span<const std::uint8_t>(slot.raw);
  }
  return block;
}

void BlockPipeline::code(Slot& slot) {
  BitWriter out(std::span<std::uint8_t>(slot.coded.get(), kCodedSize));
  slot.moved = codeMovableBlock(blockOf(slot), out);
  out.flushWholeBytes();
  slot.coded_size = out.size();
  slot.coded_tail = out.tail();
}

void BlockPipeline::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [this] { return stopping_ || taken_ < submitted_; });
    if (stopping_) {
      return;
    }
    Slot& slot = slots_[taken_++ % slots_.size()];
    lock.unlock();
    code(slot);
    lock.lock();
    slot.done = true;
    work_done_.notify_all();
  }
}

bool BlockPipeline::oldestReady() {
  std::lock_guard lock(mutex_);
  return !empty() && slots_[joined_ % slots_.size()].done;
}

void BlockPipeline::submit(const Block& block) {
  QORLIB_EXPECTS(!full() && !block.last);
  Slot& slot = slots_[submitted_ % slots_.size()];
  slot.symbols.assign(block.symbols.begin(), block.symbols.end());
  slot.has_raw = block.raw.has_value();
  if (slot.has_raw) {
    slot.raw.assign(block.raw->begin(), block.raw->end());
  }
  {
    std::lock_guard lock(mutex_);
    slot.done = false;
    ++submitted_;
  }
  work_ready_.notify_one();
}

void BlockPipeline::joinOldest(BitWriter& out) {
  QORLIB_EXPECTS(!empty());
  Slot& slot = slots_[joined_ % slots_.size()];
  {
    std::unique_lock lock(mutex_);
    work_done_.wait(lock, [&slot] { return slot.done; });
  }
  if (slot.moved) {
    out.putBitString(std::span<const std::uint8_t>(slot.coded.get(), slot.coded_size),
                     slot.coded_tail);
  } else {
    codeBlock(blockOf(slot), out);
  }
  std::lock_guard lock(mutex_);
  ++joined_;
}

}  // namespace qorlib::deflate
