/*
 * Queues copies of the join's blocks and parses the same data again on one thread, holding each
 * queued block to the parser's own. Taking data only stores it; the parse runs inside check(), so
 * the end must be announced before the last check for the final block to be compared there.
 */
#include "qorlib/deflate/shadow_parse.h"

#include <algorithm>

#include "qorlib/internal/contract.h"

namespace qorlib::deflate {

void ShadowParse::take(std::span<const std::uint8_t> data) {
  // The parsed front goes once it is the larger part, so that the copies
  // stay in proportion to the data.
  if (offset_ > pending_.size() / 2) {
    // With 100 bytes pending this happens from offset 51 on, so fewer bytes move than are dropped.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(offset_));
    offset_ = 0;
  }
  pending_.insert(pending_.end(), data.begin(), data.end());
}

void ShadowParse::check(const Block& block) {
  // Copied, as the comparison may wait for a later call.
  Cut cut{{block.symbols.begin(), block.symbols.end()}, std::nullopt, block.last};
  if (block.raw) {
    cut.raw.emplace(block.raw->begin(), block.raw->end());
  }
  cuts_.push_back(std::move(cut));
  compareWhatCan();
}

void ShadowParse::compareWhatCan() {
  while (!cuts_.empty()) {
    std::span<const std::uint8_t> input = std::span<const std::uint8_t>(pending_).subspan(offset_);
    const std::size_t offered = input.size();
    const Parser::Stop stop = parser_.run(input, ends_);
    // run() shortens `input` from the front: 100 offered and 30 left moves offset_ by 70.
    offset_ += offered - input.size();
    if (stop == Parser::Stop::need_input) {
      QORLIB_EXPECTS(!ends_);
      return;
    }
    const Block mine = parser_.block();
    const Cut& theirs = cuts_.front();
    QORLIB_EXPECTS(std::ranges::equal(mine.symbols, theirs.symbols));
    QORLIB_EXPECTS(mine.last == theirs.last && mine.raw.has_value() == theirs.raw.has_value());
    QORLIB_EXPECTS(!mine.raw || std::ranges::equal(*mine.raw, *theirs.raw));
    cuts_.pop_front();
    if (stop == Parser::Stop::end) {
      // A block still queued after the parser's end would be one too many.
      QORLIB_EXPECTS(cuts_.empty());
      return;
    }
    parser_.blockTaken();
  }
}

}  // namespace qorlib::deflate
