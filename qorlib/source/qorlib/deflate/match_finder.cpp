#include "qorlib/deflate/match_finder.h"

#include <algorithm>
#include <bit>

namespace qorlib::deflate {

namespace {

std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

std::uint16_t load16(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The length of the common prefix of `scan` and `match`, at most kMaxMatch,
// given that their first three bytes are equal (their hashes and first two
// bytes agree).  Reads at most kMaxMatch + 1 bytes of each, plus up to 7
// past the first difference.
unsigned matchLength(const std::uint8_t* scan, const std::uint8_t* match) {
  static_assert(std::endian::native == std::endian::little, "word compares assume little-endian");
  for (unsigned len = 3; len < kMaxMatch; len += 8) {
    const std::uint64_t diff = load64(scan + len) ^ load64(match + len);
    if (diff != 0) {
      return std::min(len + static_cast<unsigned>(std::countr_zero(diff)) / 8, kMaxMatch);
    }
  }
  return kMaxMatch;
}

// Moves chain entries down by a slide: entries that fall off become empty.
void slideChains(const std::uint16_t* from, std::uint16_t* to, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    const unsigned m = from[i];
    to[i] = static_cast<std::uint16_t>(m >= kWindowSize ? m - kWindowSize : 0);
  }
}

}  // namespace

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
  if (position < kWindowSize + kMaxDistance) {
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

unsigned MatchFinder::longestMatch(unsigned pos, unsigned available, unsigned candidate,
                                   unsigned best, const LevelConfig& config,
                                   unsigned& match_position) const {
  const std::uint8_t* const window = window_.get();
  const std::uint16_t* const prev = prev_.get();
  const std::uint8_t* const scan = window + pos;
  unsigned chain = config.chain;
  if (best >= config.good) {
    chain >>= 2;
  }
  const unsigned nice = std::min<unsigned>(config.nice, available);
  const unsigned limit = pos > kMaxDistance ? pos - kMaxDistance : 0;
  unsigned found = match_position;
  // A candidate can only beat `best` if it agrees with the scan at bytes
  // best - 1 and best, and at its first two bytes; anything else is skipped
  // without comparing further.
  const std::uint16_t start = load16(scan);
  std::uint16_t end = load16(scan + best - 1);
  // Most candidates fail at once, and the walk goes on: the compiler is told
  // so, which keeps the walk a loop with one taken branch a step.
  for (;;) {
    const std::uint8_t* const match = window + candidate;
    if (load16(match + best - 1) == end && load16(match) == start) [[unlikely]] {
      const unsigned len = matchLength(scan, match);
      if (len > best) {
        found = candidate;
        best = len;
        if (len >= nice) {
          break;
        }
        end = load16(scan + best - 1);
      }
    }
    candidate = prev[candidate];
    if (candidate <= limit || --chain == 0) [[unlikely]] {
      break;
    }
  }
  match_position = found;
  return std::min(best, available);
}
}  // namespace qorlib::deflate
