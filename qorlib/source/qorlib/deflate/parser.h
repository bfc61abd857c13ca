// Turns data into symbols (literals and matches) and cuts them into blocks,
// at levels 1-9 (level 0 is stored_blocks.h's).
//
// Levels 1-3 parse
// greedily: every match found is taken, and the positions inside a match
// longer than the level's insertLimit are left out of the hash chains.
// Levels 4-9 parse lazily: a match is taken only if the match at the next
// position is no longer; 3-byte matches farther back than kTooFar are
// dropped.  Blocks are cut as block_cut.h says.
//
// The parse takes input in pieces of any size and gives the same symbols
// and blocks for every way of cutting the data into pieces: it refills its
// window only when the lookahead runs short, and then waits until the
// window is full or the data has ended before it goes on.
#ifndef QORLIB_DEFLATE_PARSER_H_
#define QORLIB_DEFLATE_PARSER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "qorlib/deflate/block_coder.h"
#include "qorlib/deflate/constants.h"
#include "qorlib/deflate/match_finder.h"
#include "qorlib/deflate/symbols.h"

namespace qorlib::deflate {

// What the next steps of a parse depend on besides the window and its
// chains: at the lazy levels, what waits from the previous position.  The
// greedy levels keep nothing between steps.
struct ParseState {
  unsigned length = kMinMatch - 1;  // the waiting match's length; below kMinMatch: none
  unsigned distance = 0;            // the waiting match's distance, when there is one
  bool waiting = false;             // the byte at the previous position is not yet written
  bool operator==(const ParseState&) const = default;
};

// The window moved: once `symbols` symbols were made, its offset 0 holds the
// data byte at `origin` (counted from the start of the data).
struct Slide {
  std::uint64_t symbols = 0;
  std::uint64_t origin = 0;
};

class Parser {
 public:
  // `level` is 1 to 9.
  explicit Parser(int level);

  // The memory a parser allocates: its finder's and a block's symbols.
  static constexpr std::size_t heapBytes() {
    return MatchFinder::heapBytes() + (kSymbolsPerBlock + 1) * sizeof(Symbol);
  }

  enum class Stop {
    need_input,  // all of the input was taken in; more is needed to go on
    block,       // a block is ready: code block(), then call blockTaken()
    end,         // the final block is ready: code block(); the parse is over
    limit,       // the next step starts at or past the limit set by stopAt
  };

  // Parses on, taking input from the front of `input` (which shrinks by what
  // was taken).  `input_ends` says that no data follows `input`.
  Stop run(std::span<const std::uint8_t>& input, bool input_ends);

  // The block of the last block or end stop.  Valid until the next run.
  Block block() const;
  void blockTaken();

  // ---- Parsing a stretch of the data apart (levels 1-9) ----------------------
  // Positions below are counted from the start of the data.
  //
  // Starts the parser afresh at `start` with `state`, as if it had parsed
  // its way there: the window takes the data from `origin` on (the origin a
  // whole parse has at `start`) from the front of `input`, which must hold a
  // full buffer of it unless `input_ends`.  No position enters the chains:
  // see enterPositions.  Allocates nothing.
  void startAt(std::span<const std::uint8_t>& input, bool input_ends, std::uint64_t origin,
               std::uint64_t start, const ParseState& state);
  // Enters the positions [from, to), at or past the origin and before the
  // position, into the chains, in order.
  void enterPositions(std::uint64_t from, std::uint64_t to);
  // Run stops with Stop::limit before the first step at or past `limit`.
  void stopAt(std::uint64_t limit) { limit_ = limit; }
  std::uint64_t position() const { return origin_ + finder_.position; }
  ParseState state() const;
  // The symbols made since the last take (or block), which are then
  // forgotten; valid until the next run.  Blocks are not cut by this.
  std::span<const Symbol> takeSymbols();
  // Records every slide of the window from now on in `log` (borrowed).
  void logSlides(std::vector<Slide>* log) { slide_log_ = log; }
  // After the end: the last symbol is the byte that waited at the end of the data.
  bool endedWithWaitingByte() const { return ended_with_waiting_byte_; }

 private:
  enum class Refill { ready, need_input, ended };

  bool fill(std::span<const std::uint8_t>& input, bool input_ends);
  Refill refillIfShort(std::span<const std::uint8_t>& input, bool input_ends);
  Stop endMatching();
  // Parse on while the lookahead lasts, at least one step; true once a
  // block is full (it is then cut).
  bool greedySteps();
  bool lazySteps();
  // The loop both run, around their own step (parser.cpp).
  template <typename Step>
  bool stepLoop(Step step);
  // Where the step loops stop: before a step at or past the limit, or with
  // less lookahead than a step needs (after one step at least).
  unsigned stepBound() const;

  // Records a symbol; true when the block is full.
  bool tally(Symbol s) {
    symbols_[symbol_count_++] = s;
    return symbol_count_ == kSymbolsPerBlock;
  }
  void cutBlock(unsigned end, bool last) {
    block_end_ = end;
    block_last_ = last;
  }

  const LevelConfig& config_;
  MatchFinder finder_;
  std::unique_ptr<Symbol[]> symbols_;
  std::size_t symbol_count_ = 0;

  // Where the current block's data starts, as a data position, and where it
  // ends in the window.
  std::uint64_t block_start_ = 0;
  unsigned block_end_ = 0;
  bool block_last_ = false;
  bool filling_ = false;

  // The data position of the window's offset 0, the symbols taken before
  // the current ones, and where steps stop.
  std::uint64_t origin_ = 0;
  std::uint64_t taken_ = 0;
  std::uint64_t limit_ = UINT64_MAX;
  std::vector<Slide>* slide_log_ = nullptr;
  bool ended_with_waiting_byte_ = false;

  // Lazy state: the match at the previous position waits for the match at
  // this one.
  unsigned match_length_ = kMinMatch - 1;
  unsigned match_position_ = 0;
  bool match_waiting_ = false;
};

}  // namespace qorlib::deflate

#endif  // QORLIB_DEFLATE_PARSER_H_
