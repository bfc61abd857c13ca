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

  // Back to the state of a new finder, without allocating.
  void reset();

  // The current position in the window and the bytes of data after it.
  unsigned position = 0;
  unsigned lookahead = 0;

  const std::uint8_t* window() const { return window_.get(); }
  std::uint8_t* window() { return window_.get(); }

  // ---- Filling: beginFill, then absorb until full() or the data ends, then endFill.
  // Slides the window down by kWindowSize when the position has passed the
  // point where the lookahead may no longer fit; returns the distance slid
  // (0 or kWindowSize), by which the caller moves its own positions.
  unsigned beginFill();
  // Copies as much of `input` as fits after the data; returns the count.
  std::size_t absorb(std::span<const std::uint8_t> input);
  bool full() const { return position + lookahead == kBufferSize; }
  // Zeroes the bytes just past the data that no data has reached yet.
  void endFill();

  // Enters `pos` into its chain and returns the chain's previous head
  // (0: none).  Needs three bytes of data at `pos`.
  unsigned insert(unsigned pos) {
    const unsigned h = hashAt(pos);
    const unsigned previous = head_[h];
    prev_[pos] = static_cast<std::uint16_t>(previous);
    head_[h] = static_cast<std::uint16_t>(pos);
    return previous;
  }

  // Starts loading the chain head that entering `pos` will need: the heads
  // are too many to stay in the nearest cache, and the walk along the data
  // knows the next strings early.  Reads within the window's slack.
  void prefetchHead(unsigned pos) const { __builtin_prefetch(head_.get() + hashAt(pos)); }

  // Searches the chain from `candidate` for a match at `pos`, where
  // `available` bytes of data begin, longer than `best` (at least 2), under
  // the level's limits.  Returns the longest length found (`best` when none
  // is longer), cut to `available`, and sets `match_position` when a longer
  // match is found.
  unsigned longestMatch(unsigned pos, unsigned available, unsigned candidate, unsigned best,
                        const LevelConfig& config, unsigned& match_position) const;

 private:
  static constexpr std::size_t kWindowSlack = 16;  // word-wise compares read a little past

  unsigned hashAt(unsigned pos) const {
    const std::uint8_t* p = window_.get() + pos;
    return ((unsigned{p[0]} << 10) ^ (unsigned{p[1]} << 5) ^ p[2]) & (kHashSize - 1);
  }

  std::unique_ptr<std::uint8_t[]> window_;
  std::unique_ptr<std::uint16_t[]> head_;
  // The link of every position of the buffer, not of the window's worth
  // that a chain can reach: a step of the walk then needs no masking.
  std::unique_ptr<std::uint16_t[]> prev_;
  unsigned high_water_ = 0;
};

}  // namespace qorlib::deflate

#endif  // QORLIB_DEFLATE_MATCH_FINDER_H_
