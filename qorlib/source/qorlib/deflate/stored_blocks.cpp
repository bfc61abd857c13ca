#include "qorlib/deflate/stored_blocks.h"

#include <algorithm>
#include <cstring>

#include "qorlib/deflate/block_coder.h"

namespace qorlib::deflate {

namespace {

// Copies up to `n` bytes of `from` to the front of `to` as far as `to` has
// room; returns the count.
std::size_t copyUpTo(const std::uint8_t* from, std::size_t n, std::span<std::uint8_t> to) {
  n = std::min(n, to.size());
  if (n != 0) {
    std::memcpy(to.data(), from, n);
  }
  return n;
}

}  // namespace

StoredBlocks::StoredBlocks() : gathered_(new std::uint8_t[kMaxStored]) {}

void StoredBlocks::startBlock(std::size_t length, bool last) {
  BitWriter out(head_bytes_);
  writeStoredHead(length, last, out);
  out.flushWholeBytes();
  head_ = std::span<const std::uint8_t>(head_bytes_.data(), out.size());
  left_ = length;
  last_ = last;
}

bool StoredBlocks::run(std::span<const std::uint8_t> input, std::span<std::uint8_t> output,
                       bool input_ends, Step& step) {
  for (;;) {
    const std::size_t head = copyUpTo(head_.data(), head_.size(), output.subspan(step.produced));
    head_ = head_.subspan(head);
    step.produced += head;
    if (!head_.empty()) {
      return false;
    }
    if (left_ != 0) {
      // The gathered bytes lead the block; the input's follow them.
      std::size_t n = 0;
      if (gathered_sent_ < gathered_size_) {
        n = copyUpTo(gathered_.get() + gathered_sent_,
                     std::min(left_, gathered_size_ - gathered_sent_),
                     output.subspan(step.produced));
        gathered_sent_ += n;
      } else {
        n = copyUpTo(input.data() + step.consumed, std::min(left_, input.size() - step.consumed),
                     output.subspan(step.produced));
        step.consumed += n;
      }
      step.produced += n;
      left_ -= n;
      if (gathered_sent_ == gathered_size_) {
        gathered_size_ = gathered_sent_ = 0;
      }
      if (n == 0) {
        return false;
      }
      done_ = left_ == 0 && last_;
      continue;
    }
    if (done_) {
      return true;
    }
    const std::size_t available = gathered_size_ + input.size() - step.consumed;
    if (available > kMaxStored || input_ends) {
      startBlock(std::min<std::size_t>(available, kMaxStored),
                 input_ends && available <= kMaxStored);
      done_ = left_ == 0 && last_;
      continue;
    }
    // Less than a block in all, and more to come: gathered until its
    // extent is known.
    const std::size_t n = input.size() - step.consumed;
    if (n != 0) {
      std::memcpy(gathered_.get() + gathered_size_, input.data() + step.consumed, n);
    }
    gathered_size_ += n;
    step.consumed += n;
    return false;
  }
}

}  // namespace qorlib::deflate
