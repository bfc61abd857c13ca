#include "qorlib/deflate/parser.h"

#include <algorithm>

#include "qorlib/deflate/block_cut.h"
#include "qorlib/internal/contract.h"

namespace qorlib::deflate {

namespace {

const LevelConfig& matchingLevel(int level) {
  QORLIB_EXPECTS(isLevel(level) && levelConfig(level).parse != Parse::stored);
  return levelConfig(level);
}

}  // namespace

Parser::Parser(int level)
    : config_(matchingLevel(level)), symbols_(new Symbol[kSymbolsPerBlock + 1]) {}

Block Parser::block() const {
  Block b;
  b.symbols = std::span<const Symbol>(symbols_.get(), symbol_count_);
  if (storable(block_start_, origin_)) {
    const auto start = static_cast<std::size_t>(block_start_ - origin_);
    b.raw = std::span<const std::uint8_t>(finder_.window() + start, block_end_ - start);
  }
  b.last = block_last_;
  return b;
}

void Parser::blockTaken() {
  taken_ += symbol_count_;
  symbol_count_ = 0;
  block_start_ = origin_ + block_end_;
}

// Refills the window: slides it if needed, then takes input until the
// window is full or the data has ended.  False while input is still needed.
bool Parser::fill(std::span<const std::uint8_t>& input, bool input_ends) {
  if (!filling_) {
    const unsigned slid = finder_.beginFill();
    match_position_ -= slid;  // may wrap: only differences of positions are used
    origin_ += slid;
    if (slid != 0 && slide_log_ != nullptr) {
      slide_log_->push_back({taken_ + symbol_count_, origin_});
    }
    filling_ = true;
  }
  input = input.subspan(finder_.absorb(input));
  if (!finder_.full() && !(input_ends && input.empty())) {
    return false;
  }
  finder_.endFill();
  filling_ = false;
  return true;
}

// Refills the window once the lookahead runs short.  A refill that waits
// for input goes on first, however much lookahead it has gathered so far.
Parser::Refill Parser::refillIfShort(std::span<const std::uint8_t>& input, bool input_ends) {
  if (!filling_ && finder_.lookahead >= kMinLookahead) {
    return Refill::ready;
  }
  if (!fill(input, input_ends)) {
    return Refill::need_input;
  }
  return finder_.lookahead == 0 ? Refill::ended : Refill::ready;
}

Parser::Stop Parser::run(std::span<const std::uint8_t>& input, bool input_ends) {
  for (;;) {
    if (position() >= limit_ && !filling_) {
      return Stop::limit;
    }
    switch (refillIfShort(input, input_ends)) {
      case Refill::need_input:
        return Stop::need_input;
      case Refill::ended:
        return endMatching();
      case Refill::ready:
        break;
    }
    const bool full = config_.parse == Parse::greedy ? greedySteps() : lazySteps();
    if (full) {
      return Stop::block;
    }
  }
}

Parser::Stop Parser::endMatching() {
  if (match_waiting_) {
    tally(literalSymbol(finder_.window()[finder_.position - 1]));
    match_waiting_ = false;
    ended_with_waiting_byte_ = true;
  }
  // A block is cut as soon as it is full, so only the waiting byte can have
  // filled this one.
  QORLIB_EXPECTS(blockEndAfter(symbol_count_, true, ended_with_waiting_byte_) == BlockEnd::final);
  cutBlock(finder_.position, true);
  return Stop::end;
}

void Parser::startAt(std::span<const std::uint8_t>& input, bool input_ends, std::uint64_t origin,
                     std::uint64_t start, const ParseState& state) {
  QORLIB_EXPECTS(start >= origin && start - origin < kBufferSize);
  finder_.reset();
  symbol_count_ = 0;
  block_end_ = 0;
  block_last_ = false;
  filling_ = false;
  origin_ = origin;
  taken_ = 0;
  limit_ = UINT64_MAX;
  slide_log_ = nullptr;
  ended_with_waiting_byte_ = false;
  QORLIB_EXPECTS(fill(input, input_ends));
  const auto skipped = static_cast<unsigned>(start - origin);
  finder_.position = skipped;
  finder_.lookahead -= skipped;
  block_start_ = start;
  match_length_ = state.length;
  match_position_ = skipped - 1 - state.distance;  // may wrap, as after a slide
  match_waiting_ = state.waiting;
}

void Parser::enterPositions(std::uint64_t from, std::uint64_t to) {
  QORLIB_EXPECTS(from >= origin_ && to <= position());
  for (auto p = static_cast<unsigned>(from - origin_); p < to - origin_; ++p) {
    finder_.insert(p);
  }
}

ParseState Parser::state() const {
  if (config_.parse != Parse::lazy) {
    return {};
  }
  const bool has_match = match_length_ >= kMinMatch;
  return {match_length_, has_match ? finder_.position - 1 - match_position_ : 0, match_waiting_};
}

std::span<const Symbol> Parser::takeSymbols() {
  const std::span<const Symbol> symbols(symbols_.get(), symbol_count_);
  taken_ += symbol_count_;
  symbol_count_ = 0;
  return symbols;
}

unsigned Parser::stepBound() const {
  const unsigned end = finder_.position + finder_.lookahead;
  const unsigned short_of_lookahead = end >= kMinLookahead ? end - kMinLookahead + 1 : 0;
  const std::uint64_t limit = limit_ - origin_;
  return limit < short_of_lookahead ? static_cast<unsigned>(limit) : short_of_lookahead;
}

namespace {

// The hashes of the strings at the position and at the next one, as the
// position walks on: each next one takes one byte, and the head it selects
// is fetched a step before it is needed.
class HashRun {
 public:
  HashRun(const MatchFinder& finder, unsigned pos) : finder_(finder) { restart(pos); }

  // Hashes afresh at `pos` (after a jump).
  void restart(unsigned pos) {
    here_ = finder_.hashAt(pos);
    next_ = finder_.hashAfter(here_, pos);
    finder_.prefetchHead(next_);
  }
  // The hash at the position.
  unsigned here() const { return here_; }
  // Moves on from `pos` to the next position.
  void step(unsigned pos) {
    here_ = next_;
    next_ = finder_.hashAfter(next_, pos + 1);
    finder_.prefetchHead(next_);
  }

 private:
  const MatchFinder& finder_;
  unsigned here_ = 0;
  unsigned next_ = 0;
};

// Where the step loops put their symbols.
struct SymbolOut {
  Symbol* next;
  Symbol* end;  // the block is full here

  // Records a symbol; true when the block is full.
  bool put(Symbol s) {
    *next++ = s;
    return next == end;
  }
};

// How many candidates a search visits: a quarter of the level's chain once
// a match of its `good` length is at hand.
unsigned chainFor(unsigned best, const LevelConfig& config) {
  return best >= config.good ? config.chain >> 2 : config.chain;
}

// The lazy steps' search, kept out of line: beside the many values those
// steps keep, an inlined chain walk would find too few registers for its
// own and would keep its counter in memory.
[[gnu::noinline]] unsigned searchApart(const MatchFinder& finder, unsigned pos, unsigned available,
                                       unsigned candidate, unsigned best, const LevelConfig& config,
                                       unsigned& match_position) {
  const unsigned nice = std::min<unsigned>(config.nice, available);
  const unsigned length =
      finder.longestMatch(pos, candidate, best, chainFor(best, config), nice, match_position);
  return std::min(length, available);
}

// The locals of the step loops: the position, the lookahead, the level's
// limits and where the next symbol goes.  The symbols and chain links the
// loops store have the types of the parser's members, so the compiler could
// not keep those in registers; it keeps these, once stepLoop and its step
// are inlined into each loop.
struct StepLocals {
  MatchFinder& f;
  const LevelConfig config;
  const std::uint8_t* const window;
  unsigned pos;
  unsigned ahead;
  SymbolOut out;
  HashRun hashes;
};

}  // namespace

// Takes steps until the block is full or the bound is reached, then stores
// the locals back.  `step` takes one step and returns true once the block
// is full.
template <typename Step>
bool Parser::stepLoop(Step step) {
  MatchFinder& f = finder_;
  StepLocals s{f,
               config_,
               f.window(),
               f.position,
               f.lookahead,
               {symbols_.get() + symbol_count_, symbols_.get() + kSymbolsPerBlock},
               HashRun(f, f.position)};
  const unsigned bound = stepBound();
  bool full = false;
  do {
    full = step(s);
  } while (!full && s.pos < bound);
  f.position = s.pos;
  f.lookahead = s.ahead;
  symbol_count_ = static_cast<std::size_t>(s.out.next - symbols_.get());
  return full;
}

bool Parser::greedySteps() {
  const unsigned chain = chainFor(kMinMatch - 1, config_);
  const unsigned whole_limit = insertLimit(config_);
  const bool full = stepLoop([chain, whole_limit](StepLocals& s) {
    MatchFinder& f = s.f;
    const unsigned candidate = s.ahead >= kMinMatch ? f.insert(s.pos, s.hashes.here()) : 0;
    unsigned length = 0;
    unsigned match_position = 0;
    if (candidate != 0 && s.pos - candidate <= kMaxDistance) {
      const unsigned nice = std::min<unsigned>(s.config.nice, s.ahead);
      length = std::min(
          f.longestMatch(s.pos, candidate, kMinMatch - 1, chain, nice, match_position), s.ahead);
    }
    bool filled = false;
    if (length >= kMinMatch) {
      filled = s.out.put(matchSymbol(s.pos - match_position, length));
      s.ahead -= length;
      if (length <= whole_limit && s.ahead >= kMinMatch) {
        for (unsigned k = length - 1; k != 0; --k) {
          s.hashes.step(s.pos++);
          f.insert(s.pos, s.hashes.here());
        }
        s.hashes.step(s.pos++);
      } else {
        s.pos += length;
        s.hashes.restart(s.pos);
      }
    } else {
      filled = s.out.put(literalSymbol(s.window[s.pos]));
      --s.ahead;
      s.hashes.step(s.pos++);
    }
    return filled;
  });
  if (full) {
    cutBlock(finder_.position, false);
  }
  return full;
}

bool Parser::lazySteps() {
  unsigned length = match_length_;
  unsigned match_position = match_position_;
  bool waiting = match_waiting_;
  const bool full = stepLoop([&](StepLocals& s) {
    MatchFinder& f = s.f;
    const unsigned candidate = s.ahead >= kMinMatch ? f.insert(s.pos, s.hashes.here()) : 0;
    const unsigned previous_length = length;
    const unsigned previous_position = match_position;
    length = kMinMatch - 1;
    if (candidate != 0 && previous_length < s.config.lazy && s.pos - candidate <= kMaxDistance) {
      length = searchApart(f, s.pos, s.ahead, candidate, previous_length, s.config, match_position);
      if (length == kMinMatch && s.pos - match_position > kTooFar) {
        length = kMinMatch - 1;
      }
    }
    bool filled = false;
    if (previous_length >= kMinMatch && length <= previous_length) {
      // The match at the previous position wins.  Its positions enter the
      // chains, as far as three bytes of data remain after them.
      const unsigned next = s.pos + previous_length - 1;
      const unsigned last_insert = std::min(next - 1, s.pos + s.ahead - kMinMatch);
      filled = s.out.put(matchSymbol(s.pos - 1 - previous_position, previous_length));
      s.ahead -= previous_length - 1;
      while (s.pos < last_insert) {
        s.hashes.step(s.pos++);
        f.insert(s.pos, s.hashes.here());
      }
      while (s.pos < next) {
        s.hashes.step(s.pos++);
      }
      waiting = false;
      length = kMinMatch - 1;
      if (filled) {
        cutBlock(s.pos, false);
      }
    } else if (waiting) {
      filled = s.out.put(literalSymbol(s.window[s.pos - 1]));
      // The block ends before the byte now waiting.
      if (filled) {
        cutBlock(s.pos, false);
      }
      s.hashes.step(s.pos++);
      --s.ahead;
    } else {
      waiting = true;
      s.hashes.step(s.pos++);
      --s.ahead;
    }
    return filled;
  });
  match_length_ = length;
  match_position_ = match_position;
  match_waiting_ = waiting;
  return full;
}

}  // namespace qorlib::deflate
