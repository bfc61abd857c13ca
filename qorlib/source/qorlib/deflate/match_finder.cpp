#include "qorlib/deflate/match_finder.h"

#include <algorithm>

#include "qorlib/deflate/vector_loops.h"

namespace qorlib::deflate {

static_assert(kHashSize % kChainStep == 0 && kWindowSize % kChainStep == 0);

MatchFinder::MatchFinder()
    : window_(new std::uint8_t[kBufferSize + kWindowSlack]()),
      head_(new std::uint16_t[kHashSize]()),
      prev_(new std::uint16_t[kBufferSize]()) {}

void MatchFinder::reset() {
  position = 0;
  lookahead = 0;
  high_water_ = 0;
  std::memset(window_.get(), 0, kBufferSize + kWindowSlack);
  std::memset(head_.get(), 0, kHashSize * sizeof(std::uint16_t));
}

unsigned MatchFinder::beginFill() {
  if (position < kSlideFrom) {
    return 0;
  }
  // Only the data still in the window moves; what lies past it stays as it
  // was, and later searches may see it.
  const unsigned free = kBufferSize - lookahead - position;
  std::memcpy(window_.get(), window_.get() + kWindowSize, kWindowSize - free);
  position -= kWindowSize;
  slideChains(head_.get(), head_.get(), kHashSize);
  // The links of the upper half move down with their positions; those left
  // above belong to no chain until their positions are entered again.
  slideChains(prev_.get() + kWindowSize, prev_.get(), kWindowSize);
  return kWindowSize;
}

std::size_t MatchFinder::absorb(std::span<const std::uint8_t> input) {
  const std::size_t n = std::min<std::size_t>(input.size(), kBufferSize - position - lookahead);
  if (n != 0) {
    std::memcpy(window_.get() + position + lookahead, input.data(), n);
  }
  lookahead += static_cast<unsigned>(n);
  return n;
}

void MatchFinder::endFill() {
  if (high_water_ >= kBufferSize) {
    return;
  }
  const unsigned end = position + lookahead;
  if (high_water_ < end) {
    const unsigned zeroed = std::min(kBufferSize - end, kMaxMatch);
    std::memset(window_.get() + end, 0, zeroed);
    high_water_ = end + zeroed;
  } else if (high_water_ < end + kMaxMatch) {
    const unsigned zeroed = std::min(end + kMaxMatch - high_water_, kBufferSize - high_water_);
    std::memset(window_.get() + high_water_, 0, zeroed);
    high_water_ += zeroed;
  }
}

}  // namespace qorlib::deflate
