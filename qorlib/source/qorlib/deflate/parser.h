// Turns data into symbols (literals and matches) and cuts them into blocks.
//
// Level 0 stores the data in blocks of 65535 bytes.  Levels 1-3 parse
// greedily: every match found is taken, and the positions inside a match
// longer than the level's insertion limit are left out of the hash chains.
// Levels 4-9 parse lazily: a match is taken only if the match at the next
// position is no longer; 3-byte matches farther back than kTooFar are
// dropped.  A block is cut once it holds kSymbolsPerBlock symbols, and at the
// end of the data.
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

#include "qorlib/deflate/block_coder.h"
#include "qorlib/deflate/constants.h"
#include "qorlib/deflate/match_finder.h"
#include "qorlib/deflate/symbols.h"

namespace qorlib::deflate {

class Parser {
 public:
  // `level` is 0 to 9.
  explicit Parser(int level);

  enum class Stop {
    need_input,  // all of the input was taken in; more is needed to go on
    block,       // a block is ready: code block(), then call blockTaken()
    end,         // the final block is ready: code block(); the parse is over
  };

  // Parses on, taking input from the front of `input` (which shrinks by what
  // was taken).  `input_ends` says that no data follows `input`.
  Stop run(std::span<const std::uint8_t>& input, bool input_ends);

  // The block of the last block or end stop.  Valid until the next run.
  Block block() const;
  void blockTaken();

  bool stores() const { return config_.parse == Parse::stored; }
  // Level 0 only: no data is gathered for the next stored block.
  bool storesNothing() const { return stores() && block_end_ == 0; }

 private:
  enum class Refill { ready, need_input, ended };

  bool fill(std::span<const std::uint8_t>& input, bool input_ends);
  Refill refillIfShort(std::span<const std::uint8_t>& input, bool input_ends);
  Stop runStored(std::span<const std::uint8_t>& input, bool input_ends);
  Stop runMatching(std::span<const std::uint8_t>& input, bool input_ends);
  Stop endMatching();
  // Parse on while the lookahead lasts, at least one step; true once a
  // block is full (it is then cut).
  bool greedySteps();
  bool lazySteps();
  unsigned enterString(unsigned pos, unsigned ahead);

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

  // Where the current block's data starts in the window; negative once a
  // slide has dropped its beginning (the block can then not be stored).
  std::int64_t block_start_ = 0;
  unsigned block_end_ = 0;
  bool block_last_ = false;
  bool filling_ = false;

  // Lazy state: the match at the previous position waits for the match at
  // this one.
  unsigned match_length_ = kMinMatch - 1;
  unsigned match_position_ = 0;
  bool match_waiting_ = false;
};

}  // namespace qorlib::deflate

#endif  // QORLIB_DEFLATE_PARSER_H_
