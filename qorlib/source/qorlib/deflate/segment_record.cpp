#include "qorlib/deflate/segment_record.h"

#include <algorithm>

#include "qorlib/internal/contract.h"

namespace qorlib::deflate {

namespace {

void addRange(std::uint64_t first, std::uint64_t last,
              std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges) {
  if (first >= last) {
    return;
  }
  if (!ranges.empty() && ranges.back().second == first) {
    ranges.back().second = last;
  } else {
    ranges.emplace_back(first, last);
  }
}

// Lazy levels: the first step at or past `from` that both parses reached in
// the same state.
std::optional<Meeting> lazyMeeting(const SegmentRecord& before, std::uint64_t from,
                                   const SegmentRecord& after) {
  auto b = std::lower_bound(before.tail.begin(), before.tail.end(), from,
                            [](const Checkpoint& c, std::uint64_t p) { return c.position < p; });
  auto a = after.head.begin();
  while (b != before.tail.end() && a != after.head.end()) {
    if (b->position < a->position) {
      ++b;
    } else if (a->position < b->position) {
      ++a;
    } else {
      if (b->state == a->state) {
        return Meeting{b->position, b->symbols, a->symbols};
      }
      ++b;
      ++a;
    }
  }
  return std::nullopt;
}

// Greedy levels: the first position at or past `from` where both parses
// start a step, after they made the same steps over a full window.
std::optional<Meeting> greedyMeeting(const SegmentRecord& before, std::uint64_t from,
                                     std::size_t from_symbols, const SegmentRecord& after) {
  std::size_t b = from_symbols;
  std::uint64_t b_at = from;
  // The steps of `before` short of after's start only reset the agreement:
  // the walk may as well start at a step recorded among them.
  if (!before.tail.empty() && before.tail.front().position >= from &&
      before.tail.front().position <= after.start) {
    b = before.tail.front().symbols;
    b_at = before.tail.front().position;
  }
  std::size_t a = 0;
  std::uint64_t a_at = after.start;
  std::optional<std::uint64_t> agreeing_since;
  for (;;) {
    if (b_at == a_at) {
      if (agreeing_since && b_at - *agreeing_since >= kWindowSize) {
        return Meeting{b_at, b, a};
      }
      if (b == before.symbols.size() || a == after.symbols.size()) {
        return std::nullopt;
      }
      if (before.symbols[b] != after.symbols[a]) {
        agreeing_since.reset();
      } else if (!agreeing_since) {
        agreeing_since = b_at;
      }
      b_at += symbolBytes(before.symbols[b++]);
      a_at += symbolBytes(after.symbols[a++]);
    } else if (b_at < a_at) {
      if (b == before.symbols.size()) {
        return std::nullopt;
      }
      b_at += symbolBytes(before.symbols[b++]);
      agreeing_since.reset();
    } else {
      if (a == after.symbols.size()) {
        return std::nullopt;
      }
      a_at += symbolBytes(after.symbols[a++]);
      agreeing_since.reset();
    }
  }
}

// Lazy levels: the first position where both parses ended a match.
std::optional<Meeting> matchEndMeeting(const SegmentRecord& before, const SegmentRecord& after) {
  std::size_t b = 0;
  std::uint64_t b_at = before.firstByte();
  std::size_t a = 0;
  std::uint64_t a_at = after.firstByte();
  bool b_matched = false;
  bool a_matched = false;
  while (b < before.symbols.size() && a < after.symbols.size()) {
    if (b_at <= a_at) {
      b_matched = symbolDistance(before.symbols[b]) != 0;
      b_at += symbolBytes(before.symbols[b++]);
    } else {
      a_matched = symbolDistance(after.symbols[a]) != 0;
      a_at += symbolBytes(after.symbols[a++]);
    }
    if (b_at == a_at && b_matched && a_matched) {
      return Meeting{b_at, b, a};
    }
  }
  return std::nullopt;
}

}  // namespace

// Keeps the vectors' room for the next parse.
void SegmentRecord::clear() {
  start = end = 0;
  start_state = end_state = ParseState{};
  reaches_data_end = ended_with_waiting_byte = false;
  symbols.clear();
  head.clear();
  tail.clear();
  slides.clear();
}

void parseSegment(const SegmentTask& task, Parser& parser, SegmentRecord& record) {
  record.clear();
  const std::uint64_t origin = MatchFinder::originAt(task.start);
  QORLIB_EXPECTS(task.data_from <= origin && origin - task.data_from <= task.data.size());
  std::span<const std::uint8_t> input = task.data.subspan(origin - task.data_from);
  parser.startAt(input, task.data_ends, origin, task.start, task.state);
  for (const auto& [first, last] : task.history) {
    parser.enterPositions(first, last);
  }
  record.start = task.start;
  record.start_state = task.state;
  record.slides.push_back({0, origin});
  parser.logSlides(&record.slides);
  const bool lazy = isLazy(task.level);
  // The greedy levels record one step of the tail: the first at or past
  // kMaxMatch before tail_from, which lies before it, as a step is at most
  // a match long.  The search for a meeting skips to it.
  const std::uint64_t tail_from =
      lazy || task.tail_from < kMaxMatch ? task.tail_from : task.tail_from - kMaxMatch;
  for (;;) {
    const std::uint64_t at = parser.position();
    const bool in_head = lazy && at < task.head_end;
    const bool in_tail = at >= tail_from && (lazy || record.tail.empty());
    if (in_head || in_tail) {
      const Checkpoint here{at, parser.state(), record.symbols.size()};
      if (in_head) {
        record.head.push_back(here);
      }
      if (in_tail) {
        record.tail.push_back(here);
      }
    }
    if (at >= task.stop) {
      record.end = at;
      record.end_state = parser.state();
      return;
    }
    // Where checkpoints are recorded the parse goes step by step.
    std::uint64_t limit = task.stop;
    if (in_head || (lazy && in_tail)) {
      limit = at + 1;
    } else if (at < tail_from) {
      limit = std::min(limit, tail_from);
    }
    parser.stopAt(limit);
    const Parser::Stop stop = parser.run(input, task.data_ends);
    QORLIB_EXPECTS(stop != Parser::Stop::need_input);
    const std::span<const Symbol> made = parser.takeSymbols();
    record.symbols.insert(record.symbols.end(), made.begin(), made.end());
    if (stop == Parser::Stop::end) {
      record.end = parser.position();
      record.reaches_data_end = true;
      record.ended_with_waiting_byte = parser.endedWithWaitingByte();
      return;
    }
  }
}

void enteredPositions(int level, std::span<const Symbol> symbols, std::uint64_t first,
                      std::uint64_t from, std::uint64_t to,
                      std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges) {
  const unsigned whole_limit = insertLimit(levelConfig(level));
  if (whole_limit >= kMaxMatch) {
    addRange(from, to, ranges);  // every position entered
    return;
  }
  std::uint64_t at = first;
  for (const Symbol s : symbols) {
    if (at >= to) {
      return;
    }
    const unsigned length = symbolBytes(s);
    // A match no longer than the limit enters all its positions; a longer
    // one only its first.
    const std::uint64_t entered_end = length <= whole_limit ? at + length : at + 1;
    addRange(std::max(at, from), std::min(entered_end, to), ranges);
    at += length;
  }
}

std::optional<Meeting> findMeeting(int level, const SegmentRecord& before, std::uint64_t from,
                                   std::size_t from_symbols, const SegmentRecord& after) {
  if (isLazy(level)) {
    return lazyMeeting(before, from, after);
  }
  return greedyMeeting(before, from, from_symbols, after);
}

std::optional<Meeting> findMeetingBySymbols(int level, const SegmentRecord& before,
                                            const SegmentRecord& after) {
  if (isLazy(level)) {
    return matchEndMeeting(before, after);
  }
  return greedyMeeting(before, before.firstByte(), 0, after);
}

}  // namespace qorlib::deflate
