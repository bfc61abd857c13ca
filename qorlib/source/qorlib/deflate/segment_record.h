// One stretch of the data parsed apart from the rest, and where two such
// parses of neighbouring stretches meet.
//
// A parse's next steps depend on the window's bytes, on which positions its
// hash chains hold, and on a small state (ParseState).  A stretch's parse
// starts at a point where the window holds exactly what a whole parse's
// window holds there (the same bytes at the same offsets, so that the
// window's unreachable offset 0 falls where it falls for the whole parse),
// with the positions before it entered into the chains and a guessed state.
// Where it reaches the same position in the same state as the parse of the
// stretch before, which is by then known to be the whole parse's, every
// symbol it makes from there on is the whole parse's too:
// - at the lazy levels every position enters the chains, so equal position
//   and state suffice;
// - at the greedy levels long matches leave positions out of the chains, so
//   the two parses must also have made the same steps over a full window
//   before that position: a search never looks farther back.
#ifndef QORLIB_DEFLATE_SEGMENT_RECORD_H_
#define QORLIB_DEFLATE_SEGMENT_RECORD_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qorlib/deflate/constants.h"
#include "qorlib/deflate/parser.h"
#include "qorlib/deflate/symbols.h"

namespace qorlib::deflate {

// A parse's position and state before one of its steps, with the number of
// symbols it had made by then.
struct Checkpoint {
  std::uint64_t position = 0;
  ParseState state;
  std::size_t symbols = 0;
};

// What a stretch's parse made.  Positions count from the start of the data.
struct SegmentRecord {
  std::uint64_t start = 0;  // the first step's position
  ParseState start_state;
  std::uint64_t end = 0;  // where it stopped: before a step, or at the end of the data
  ParseState end_state;
  bool reaches_data_end = false;
  bool ended_with_waiting_byte = false;  // its last symbol is the byte that waited at the end
  std::vector<Symbol> symbols;
  // Lazy levels: the steps from start up to `head_end` and those from
  // `tail_from` up to and including the stop, where a meeting is looked for.
  // Greedy levels: no head, and in the tail the first step at or past
  // kMaxMatch before `tail_from`, where the search for a meeting starts.
  std::vector<Checkpoint> head;
  std::vector<Checkpoint> tail;
  // The window's origin at the start (symbols 0), and every slide after.
  std::vector<Slide> slides;

  // The position of the first symbol's first byte.
  std::uint64_t firstByte() const { return start - (start_state.waiting ? 1 : 0); }
  void clear();
};

// What a stretch's parse is told.
struct SegmentTask {
  int level = 1;
  // The data from `data_from` on: a full buffer past `start`'s origin at
  // least, and up to `stop` plus kSegmentTailRoom unless the data ends.
  std::span<const std::uint8_t> data;
  std::uint64_t data_from = 0;
  bool data_ends = false;  // `data` reaches the end of the data
  std::uint64_t start = 0;
  ParseState state;
  // The positions to enter into the chains before the first step, in order;
  // each a range [first, second).
  std::vector<std::pair<std::uint64_t, std::uint64_t>> history;
  std::uint64_t stop = 0;  // stop before the first step at or past it (unless the data ends first)
  std::uint64_t head_end = 0;   // record steps before it...
  std::uint64_t tail_from = 0;  // ...and at or past it
};

// The data a stretch's parse may need past its stop: its last step starts
// less than kMaxMatch past it, and a refill before that step fills the
// buffer up to less than kWindowSize + kMinLookahead past the step.
inline constexpr std::size_t kSegmentTailRoom = std::size_t{36} * 1024;
static_assert(kSegmentTailRoom >= kMaxMatch + kWindowSize + kMinLookahead);

// Parses as `task` says with `parser` (of the task's level) into `record`
// (cleared first).  Allocates only where `record`'s vectors lack the room.
void parseSegment(const SegmentTask& task, Parser& parser, SegmentRecord& record);

// The positions a whole parse at `level` entered into the chains among
// [from, to), given its symbols `symbols` whose first byte is at `first`,
// which cover [from, to): appended to `ranges` in order.  Within the last
// two bytes of the data, which the parse leaves out as no string of three
// bytes starts there, these may name more; no search after them reads the
// chains, as none has three bytes to match.
void enteredPositions(int level, std::span<const Symbol> symbols, std::uint64_t first,
                      std::uint64_t from, std::uint64_t to,
                      std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges);

// Where the whole parse, which `before` is from the step at `from` on (where
// `before` had made `from_symbols` symbols), meets the parse `after` of the
// next stretch: the symbols of `before` up to `before_symbols` and those of
// `after` from `after_symbols` on are the whole parse's.  None if they do
// not meet before `before` stops.
struct Meeting {
  std::uint64_t position = 0;  // of the step where they meet
  std::size_t before_symbols = 0;
  std::size_t after_symbols = 0;
};
std::optional<Meeting> findMeeting(int level, const SegmentRecord& before, std::uint64_t from,
                                   std::size_t from_symbols, const SegmentRecord& after);

// As findMeeting for a `before` that is the whole parse from its start, from
// its symbols alone: at the greedy levels as findMeeting, at the lazy ones
// where both parses have just ended a match at the same position (nothing
// waits after a match).
std::optional<Meeting> findMeetingBySymbols(int level, const SegmentRecord& before,
                                            const SegmentRecord& after);

}  // namespace qorlib::deflate

#endif  // QORLIB_DEFLATE_SEGMENT_RECORD_H_
