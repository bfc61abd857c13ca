#include "qorlib/deflate/parser.h"

#include <algorithm>
#include <cstring>

namespace qorlib::deflate {

Parser::Parser(int level)
    : config_(kLevels[static_cast<std::size_t>(level)]),
      symbols_(new Symbol[kSymbolsPerBlock + 1]) {}

Parser::Stop Parser::run(std::span<const std::uint8_t>& input, bool input_ends) {
  switch (config_.parse) {
    case Parse::stored:
      return runStored(input, input_ends);
    case Parse::greedy:
      return runGreedy(input, input_ends);
    case Parse::lazy:
      break;
  }
  return runLazy(input, input_ends);
}

Block Parser::block() const {
  Block b;
  b.symbols = std::span<const Symbol>(symbols_.get(), symbol_count_);
  if (block_start_ >= 0) {
    const auto start = static_cast<std::size_t>(block_start_);
    b.raw = std::span<const std::uint8_t>(finder_.window() + start, block_end_ - start);
  }
  b.last = block_last_;
  return b;
}

void Parser::blockTaken() {
  symbol_count_ = 0;
  // Level 0 gathers each block at the start of the window again.
  block_end_ = stores() ? 0 : block_end_;
  block_start_ = block_end_;
}

// Refills the window: slides it if needed, then takes input until the
// window is full or the data has ended.  False while input is still needed.
bool Parser::fill(std::span<const std::uint8_t>& input, bool input_ends) {
  if (!filling_) {
    const unsigned slid = finder_.beginFill();
    match_position_ -= slid;  // may wrap: only differences of positions are used
    block_start_ -= slid;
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

// Level 0 gathers up to kMaxStored bytes at the start of the window; a full
// gathering becomes a block once more data is known to follow it.
Parser::Stop Parser::runStored(std::span<const std::uint8_t>& input, bool input_ends) {
  std::uint8_t* window = finder_.window();
  const std::size_t room = kMaxStored - block_end_;
  const std::size_t n = std::min(room, input.size());
  if (n != 0) {
    std::memcpy(window + block_end_, input.data(), n);
  }
  block_end_ += static_cast<unsigned>(n);
  input = input.subspan(n);
  block_start_ = 0;
  if (block_end_ == kMaxStored && !input.empty()) {
    block_last_ = false;
    return Stop::block;
  }
  if (input_ends && input.empty()) {
    block_last_ = true;
    return Stop::end;
  }
  return Stop::need_input;
}

Parser::Stop Parser::runGreedy(std::span<const std::uint8_t>& input, bool input_ends) {
  MatchFinder& f = finder_;
  const std::uint8_t* const window = f.window();
  for (;;) {
    // A refill that waits for input goes on first, however much lookahead
    // it has gathered so far.
    if (filling_ || f.lookahead < kMinLookahead) {
      if (!fill(input, input_ends)) {
        return Stop::need_input;
      }
      if (f.lookahead == 0) {
        break;
      }
    }
    const unsigned candidate = f.lookahead >= kMinMatch ? f.insert(f.position) : 0;
    if (candidate != 0 && f.position - candidate <= kMaxDistance) {
      match_length_ = f.longestMatch(candidate, kMinMatch - 1, config_, match_position_);
    }
    bool full;
    if (match_length_ >= kMinMatch) {
      full = tally(matchSymbol(f.position - match_position_, match_length_));
      f.lookahead -= match_length_;
      if (match_length_ <= config_.lazy && f.lookahead >= kMinMatch) {
        for (unsigned k = match_length_ - 1; k != 0; --k) {
          f.insert(++f.position);
        }
        ++f.position;
      } else {
        // A long match's inner positions stay out of the chains: that is
        // where the greedy levels save their time.
        f.position += match_length_;
      }
      match_length_ = 0;
    } else {
      full = tally(literalSymbol(window[f.position]));
      --f.lookahead;
      ++f.position;
    }
    if (full) {
      cutBlock(f.position, false);
      return Stop::block;
    }
  }
  cutBlock(f.position, true);
  return Stop::end;
}

Parser::Stop Parser::runLazy(std::span<const std::uint8_t>& input, bool input_ends) {
  MatchFinder& f = finder_;
  const std::uint8_t* const window = f.window();
  for (;;) {
    // A refill that waits for input goes on first, however much lookahead
    // it has gathered so far.
    if (filling_ || f.lookahead < kMinLookahead) {
      if (!fill(input, input_ends)) {
        return Stop::need_input;
      }
      if (f.lookahead == 0) {
        break;
      }
    }
    const unsigned candidate = f.lookahead >= kMinMatch ? f.insert(f.position) : 0;
    const unsigned previous_length = match_length_;
    const unsigned previous_position = match_position_;
    match_length_ = kMinMatch - 1;
    if (candidate != 0 && previous_length < config_.lazy &&
        f.position - candidate <= kMaxDistance) {
      match_length_ = f.longestMatch(candidate, previous_length, config_, match_position_);
      if (match_length_ == kMinMatch && f.position - match_position_ > kTooFar) {
        match_length_ = kMinMatch - 1;
      }
    }
    if (previous_length >= kMinMatch && match_length_ <= previous_length) {
      // The match at the previous position wins.  Its positions enter the
      // chains, as far as three bytes of data remain after them.
      const unsigned max_insert = f.position + f.lookahead - kMinMatch;
      const bool full = tally(matchSymbol(f.position - 1 - previous_position, previous_length));
      f.lookahead -= previous_length - 1;
      for (unsigned k = previous_length - 2; k != 0; --k) {
        if (++f.position <= max_insert) {
          f.insert(f.position);
        }
      }
      match_waiting_ = false;
      match_length_ = kMinMatch - 1;
      ++f.position;
      if (full) {
        cutBlock(f.position, false);
        return Stop::block;
      }
    } else if (match_waiting_) {
      const bool full = tally(literalSymbol(window[f.position - 1]));
      if (full) {
        cutBlock(f.position, false);
      }
      ++f.position;
      --f.lookahead;
      if (full) {
        return Stop::block;
      }
    } else {
      match_waiting_ = true;
      ++f.position;
      --f.lookahead;
    }
  }
  // The byte left waiting joins the final block.
  if (match_waiting_) {
    tally(literalSymbol(window[f.position - 1]));
    match_waiting_ = false;
  }
  cutBlock(f.position, true);
  return Stop::end;
}

}  // namespace qorlib::deflate
