// Where the parses of two neighbouring stretches meet at the greedy levels:
// the step a parse records in its tail only shortens the walk to the
// meeting, and is passed over where it lies outside that walk.
#include "qorlib/deflate/segment_record.h"

#include <gtest/gtest.h>

#include <optional>

namespace qorlib::deflate {
namespace {

constexpr int kGreedyLevel = 2;
constexpr std::uint64_t kAfterStart = 2000;
constexpr std::uint64_t kMatchAt = 2100;  // where only the later parse takes a match
constexpr unsigned kMatchLength = 10;

// The earlier parse: literals from position 0 on, one symbol per position.
SegmentRecord literalsFromStart(std::uint64_t end, std::optional<std::uint64_t> tail_step) {
  SegmentRecord r;
  for (std::uint64_t p = 0; p < end; ++p) {
    r.symbols.push_back(literalSymbol(static_cast<unsigned>(p % 251)));
  }
  r.end = end;
  if (tail_step) {
    r.tail.push_back({*tail_step, ParseState{}, static_cast<std::size_t>(*tail_step)});
  }
  return r;
}

// The later parse: the same literals from kAfterStart on, but for one match.
SegmentRecord literalsWithOneMatch(std::uint64_t end) {
  SegmentRecord r;
  r.start = kAfterStart;
  for (std::uint64_t p = kAfterStart; p < end;) {
    if (p == kMatchAt) {
      r.symbols.push_back(matchSymbol(7, kMatchLength));
      p += kMatchLength;
    } else {
      r.symbols.push_back(literalSymbol(static_cast<unsigned>(p % 251)));
      ++p;
    }
  }
  r.end = end;
  return r;
}

TEST(SegmentRecord, GreedyMeetingDoesNotDependOnTheRecordedTailStep) {
  constexpr std::uint64_t kEnd = 60000;
  const SegmentRecord after = literalsWithOneMatch(kEnd);
  // The agreement runs from the later parse's match end, or from where the
  // walk starts if that is later; a meeting needs a window of it.
  const std::uint64_t from_match = kMatchAt + kMatchLength + kWindowSize;
  const std::uint64_t from_entry = 5000 + kWindowSize;
  struct Case {
    std::uint64_t from;
    std::optional<std::uint64_t> tail_step;
    std::uint64_t meeting;
  };
  const Case cases[] = {
      {0, std::nullopt, from_match},
      {0, 1500, from_match},         // within the walk: skipped to
      {0, kAfterStart, from_match},  // right at the later parse's start
      {0, 2500, from_match},         // past the later parse's start: passed over
      {5000, std::nullopt, from_entry},
      {5000, 1500, from_entry},  // before the walk's start: passed over
  };
  for (const Case& c : cases) {
    const SegmentRecord before = literalsFromStart(kEnd, c.tail_step);
    const std::optional<Meeting> m =
        findMeeting(kGreedyLevel, before, c.from, static_cast<std::size_t>(c.from), after);
    ASSERT_TRUE(m.has_value()) << "from " << c.from;
    EXPECT_EQ(m->position, c.meeting) << "from " << c.from << ", step " << c.tail_step.value_or(0);
    EXPECT_EQ(m->before_symbols, c.meeting) << "from " << c.from;
    // The later parse's symbols: one per position but for the match.
    EXPECT_EQ(m->after_symbols, c.meeting - kAfterStart - (kMatchLength - 1)) << "from " << c.from;
  }
}

}  // namespace
}  // namespace qorlib::deflate
