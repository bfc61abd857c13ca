// The sliding window and its hash chains, and the search for the longest
// earlier match of the bytes at the current position.
//
// The window holds twice the distance a match may reach.  Data enters at its
// end; when the position nears the end, the upper half moves down and every
// chain entry with it (entries that fall off become empty).  Chains link
// positions whose next three bytes hash alike, newest first.  Position 0 of
// the window doubles as the empty chain, so a string there is never matched.
//
// What a search sees depends on bytes past the end of the data (a match is
// compared up to 258 bytes ahead and only then cut to the data), so the
// window's memory must evolve exactly as the stream's format expects: it
// starts zeroed, is refilled only when the lookahead runs short, and the
// bytes just past the data are zeroed the first time the data reaches them.
#ifndef QORLIB_DEFLATE_MATCH_FINDER_H_
#define QORLIB_DEFLATE_MATCH_FINDER_H_

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "qorlib/deflate/constants.h"

namespace qorlib::deflate {

class MatchFinder {
 public:
  MatchFinder();

  // The memory a finder allocates: its window, hash heads and chains.
  static constexpr std::size_t heapBytes() {
    return kBufferSize + kWindowSlack + kHashSize * sizeof(std::uint16_t) +
           kBufferSize * sizeof(std::uint16_t);
  }

  // Back to the state of a new finder, without allocating.
  void reset();

  // The current position in the window and the bytes of data after it.
  unsigned position = 0;
  unsigned lookahead = 0;

  const std::uint8_t* window() const { return window_.get(); }
  std::uint8_t* window() { return window_.get(); }

  // ---- Filling: beginFill, then absorb until full() or the data ends, then endFill.
  // A fill slides the window down by kWindowSize once the position has
  // reached kSlideFrom, past which a step's lookahead may no longer fit.
  static constexpr unsigned kSlideFrom = kWindowSize + kMaxDistance;
  // Slides the window as above; returns the distance slid (0 or
  // kWindowSize), by which the caller moves its own positions.
  unsigned beginFill();
  // The data position at the window's offset 0 before a step at data
  // position `position` of a parse that refills whenever less than
  // kMinLookahead bytes lie ahead, while the data reaches a full buffer past
  // that origin: the first step that finds the buffer short comes at
  // kFirstShortOffset and slides, and so does every kWindowSize after.
  static constexpr std::uint64_t originAt(std::uint64_t position) {
    return position < kFirstShortOffset
               ? 0
               : ((position - kFirstShortOffset) / kWindowSize + 1) * kWindowSize;
  }
  // Copies as much of `input` as fits after the data; returns the count.
  std::size_t absorb(std::span<const std::uint8_t> input);
  bool full() const { return position + lookahead == kBufferSize; }
  // Zeroes the bytes just past the data that no data has reached yet.
  void endFill();

  // The hash of the string (three bytes) at `pos`.  Reads within the
  // window's slack.
  unsigned hashAt(unsigned pos) const {
    const std::uint8_t* p = window_.get() + pos;
    return ((unsigned{p[0]} << (2 * kHashShift)) ^ (unsigned{p[1]} << kHashShift) ^ p[2]) &
           (kHashSize - 1);
  }
  // The hash of the string at `pos` + 1, from `hash`, the one at `pos`: each
  // byte's part is shifted out of the hash after three steps, so one new
  // byte is enough.
  unsigned hashAfter(unsigned hash, unsigned pos) const {
    return ((hash << kHashShift) ^ window_[pos + kMinMatch]) & (kHashSize - 1);
  }

  // Enters `pos`, whose string hashes to `hash`, into its chain and returns
  // the chain's previous head (0: none).  Needs three bytes of data at `pos`.
  unsigned insert(unsigned pos, unsigned hash) {
    const unsigned previous = head_[hash];
    prev_[pos] = static_cast<std::uint16_t>(previous);
    head_[hash] = static_cast<std::uint16_t>(pos);
    return previous;
  }
  unsigned insert(unsigned pos) { return insert(pos, hashAt(pos)); }

  // Starts loading the chain head of `hash`: the heads are too many to stay
  // in the nearest cache, and the walk along the data knows the next strings
  // early.
  void prefetchHead(unsigned hash) const { __builtin_prefetch(head_.get() + hash); }

  // Searches the chain from `candidate` for a match at `pos` longer than
  // `best` (at least 2), visiting at most `chain` candidates and stopping at
  // a match of `nice` bytes.  Returns the longest length found (`best` when
  // none is longer), which the caller cuts to the data there is, and sets
  // `match_position` when a longer match is found.  Inline: it runs at
  // nearly every step of a parse, and at the greedy levels a call cost a
  // third as much as the search itself.
  inline unsigned longestMatch(unsigned pos, unsigned candidate, unsigned best, unsigned chain,
                               unsigned nice, unsigned& match_position) const;

 private:
  static constexpr std::size_t kWindowSlack = 16;  // word-wise compares read a little past
  static constexpr std::uint64_t kFirstShortOffset = kBufferSize - kMinLookahead + 1;
  static_assert(kFirstShortOffset >= kSlideFrom, "a refill for want of lookahead slides");
  // Each byte's part of a hash is shifted this far per step, so that after
  // three steps it has left the hash.
  static constexpr unsigned kHashShift = (kHashBits + kMinMatch - 1) / kMinMatch;

  static std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  static std::uint16_t load16(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  static unsigned matchLength(const std::uint8_t* scan, const std::uint8_t* match);

  std::unique_ptr<std::uint8_t[]> window_;
  std::unique_ptr<std::uint16_t[]> head_;
  // The link of every position of the buffer, not of the window's worth
  // that a chain can reach: a step of the walk then needs no masking.
  std::unique_ptr<std::uint16_t[]> prev_;
  unsigned high_water_ = 0;
};

// The length of the common prefix of `scan` and `match`, at most kMaxMatch,
// given that their first three bytes are equal (their hashes and first two
// bytes agree).  Reads at most kMaxMatch + 1 bytes of each, plus up to 7
// past the first difference.
inline unsigned MatchFinder::matchLength(const std::uint8_t* scan, const std::uint8_t* match) {
  static_assert(std::endian::native == std::endian::little, "word compares assume little-endian");
  for (unsigned len = 3; len < kMaxMatch; len += 8) {
    const std::uint64_t diff = load64(scan + len) ^ load64(match + len);
    if (diff != 0) {
      return std::min(len + static_cast<unsigned>(std::countr_zero(diff)) / 8, kMaxMatch);
    }
  }
  return kMaxMatch;
}

unsigned MatchFinder::longestMatch(unsigned pos, unsigned candidate, unsigned best, unsigned chain,
                                   unsigned nice, unsigned& match_position) const {
  const std::uint8_t* const window = window_.get();
  const std::uint16_t* const prev = prev_.get();
  const std::uint8_t* const scan = window + pos;
  const unsigned limit = pos > kMaxDistance ? pos - kMaxDistance : 0;
  unsigned found = match_position;
  // A candidate can only beat `best` if it agrees with the scan at bytes
  // best - 1 and best, and at its first two bytes; anything else is skipped
  // without comparing further.
  const std::uint16_t start = load16(scan);
  std::uint16_t end = load16(scan + best - 1);
  // Where the bytes best - 1 and best of candidate 0 would be: the walk
  // needs no more than this and the candidate to find them.
  const std::uint8_t* ends = window + best - 1;
  // Most candidates fail at once, and the walk goes on: the compiler is told
  // so, which keeps the walk a loop with one taken branch a step.
  for (;;) {
    if (load16(ends + candidate) == end && load16(window + candidate) == start) [[unlikely]] {
      const unsigned len = matchLength(scan, window + candidate);
      if (len > best) {
        found = candidate;
        best = len;
        if (len >= nice) {
          break;
        }
        end = load16(scan + best - 1);
        ends = window + best - 1;
      }
    }
    candidate = prev[candidate];
    if (candidate <= limit || --chain == 0) [[unlikely]] {
      break;
    }
  }
  match_position = found;
  return best;
}

}  // namespace qorlib::deflate

#endif  // QORLIB_DEFLATE_MATCH_FINDER_H_
