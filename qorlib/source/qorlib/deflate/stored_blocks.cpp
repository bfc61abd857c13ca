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

StoredBlocks::Moved StoredBlocks::run(std::span<const std::uint8_t> input,
                                      std::span<std::uint8_t> output, bool input_ends) {
  Moved m;
  for (;;) {
    const std::size_t head = copyUpTo(head_.data(), head_.size(), output.subspan(m.produced));
    head_ = head_.subspan(head);
    m.produced += head;
    if (!head_.empty()) {
      return m;
    }
    if (left_ != 0) {
      // The gathered bytes lead the block; the input's follow them.
      std::size_t n = 0;
      if (gathered_sent_ < gathered_size_) {
        n = copyUpTo(gathered_.get() + gathered_sent_,
                     std::min(left_, gathered_size_ - gathered_sent_), output.subspan(m.produced));
        gathered_sent_ += n;
      } else {
        n = copyUpTo(input.data() + m.consumed, std::min(left_, input.size() - m.consumed),
                     output.subspan(m.produced));
        m.consumed += n;
      }
      m.produced += n;
      left_ -= n;
      if (gathered_sent_ == gathered_size_) {
        gathered_size_ = gathered_sent_ = 0;
      }
      if (n == 0) {
        return m;
      }
      done_ = left_ == 0 && last_;
      continue;
    }
    if (done_) {
      m.done = true;
      return m;
    }
    const std::size_t available = gathered_size_ + input.size() - m.consumed;
    if (available > kMaxStored || input_ends) {
      startBlock(std::min<std::size_t>(available, kMaxStored),
                 input_ends && available <= kMaxStored);
      done_ = left_ == 0 && last_;
      continue;
    }
    // Less than a block in all, and more to come: gathered until its
    // extent is known.
    const std::size_t n = input.size() - m.consumed;
    if (n != 0) {
      std::memcpy(gathered_.get() + gathered_size_, input.data() + m.consumed, n);
    }
    gathered_size_ += n;
    m.consumed += n;
    return m;
  }
}

}  // namespace qorlib::deflate
