/*
 * Chooses a stream's parse from its level and thread count, and adds checksumming to the
 * one-thread parse.
 */
#include "qorlib/deflate/block_parse.h"

#include "qorlib/deflate/segment_parser.h"

namespace qorlib::deflate {

Parser::Stop OneThreadParse::run(std::span<const std::uint8_t>& input, bool input_ends) {
  const std::span<const std::uint8_t> offered = input;
  const Parser::Stop stop = parser_.run(input, input_ends);
  // The parser drops what it took from the front of input: with 100 bytes offered and 30 left, the
  // first 70 are summed.
  checksum_.update(offered.first(offered.size() - input.size()));
  return stop;
}

std::unique_ptr<BlockParse> makeBlockParse(int level, unsigned threads,
                                           const Segmenting& segmenting, Adler32& checksum) {
  if (parsesInSegments(level) && threads > 1) {
    return std::make_unique<SegmentParser>(level, threads, segmenting, checksum);
  }
  return std::make_unique<OneThreadParse>(level, checksum);
}

}  // namespace qorlib::deflate
