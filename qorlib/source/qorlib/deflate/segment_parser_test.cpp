// The parse on several threads against the parse on one: the same blocks,
// symbol for symbol, with the same bytes at hand for storing, on data that
// makes the segments' parses meet and data that makes them parse again.
#include "qorlib/deflate/segment_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "qorlib/deflate/segment_record.h"
#include "qorlib/testing/bytes.h"
#include "qorlib/testing/deflate_stream.h"
#include "qorlib/testing/zlib_reference.h"

namespace qorlib::deflate {
namespace {

using testing::Bytes;

struct ParsedBlock {
  std::vector<Symbol> symbols;
  bool has_raw = false;
  Bytes raw;
  bool last = false;
  bool operator==(const ParsedBlock&) const = default;
};

// Runs `next` (a parser's run) on `data` fed in pieces of `piece` bytes and
// gathers every block; `take` is the parser's blockTaken.
template <typename Run, typename Get, typename Take>
std::vector<ParsedBlock> blocksOf(const Bytes& data, std::size_t piece, Run run, Get get,
                                  Take take) {
  std::vector<ParsedBlock> blocks;
  std::span<const std::uint8_t> rest(data);
  std::span<const std::uint8_t> input;
  for (;;) {
    if (input.empty()) {
      input = rest.first(std::min(piece, rest.size()));
      rest = rest.subspan(input.size());
    }
    const Parser::Stop stop = run(input, rest.empty());
    if (stop == Parser::Stop::need_input) {
      continue;
    }
    const Block block = get();
    ParsedBlock b{
        {block.symbols.begin(), block.symbols.end()}, block.raw.has_value(), {}, block.last};
    if (block.raw) {
      b.raw.assign(block.raw->begin(), block.raw->end());
    }
    blocks.push_back(std::move(b));
    if (stop == Parser::Stop::end) {
      return blocks;
    }
    take();
  }
}

std::vector<ParsedBlock> onOneThread(const Bytes& data, int level) {
  Parser parser(level);
  return blocksOf(
      data, data.size(), [&](auto& in, bool ends) { return parser.run(in, ends); },
      [&] { return parser.block(); }, [&] { parser.blockTaken(); });
}

// With `counts`, tells how the joins went.
std::vector<ParsedBlock> inSegments(const Bytes& data, int level, const Segmenting& segmenting,
                                    std::size_t piece, SegmentCounts* counts = nullptr) {
  Adler32 checksum;
  SegmentParser parser(level, 2, segmenting, checksum);
  std::vector<ParsedBlock> blocks = blocksOf(
      data, piece, [&](auto& in, bool ends) { return parser.run(in, ends); },
      [&] { return parser.block(); }, [&] { parser.blockTaken(); });
  if (counts != nullptr) {
    *counts = parser.counts();
  }
  return blocks;
}

// Runs with long matches between noise, so that blocks span more than a
// window and their starts leave it, with slides falling near block cuts.
Bytes runsAndNoise() {
  Bytes data;
  for (std::uint32_t i = 0; i < 40; ++i) {
    const Bytes noise = testing::noise(3000 + 977 * (i % 7), i);
    data.insert(data.end(), noise.begin(), noise.end());
    data.insert(data.end(), 20000 + 4099 * (i % 5), static_cast<std::uint8_t>('a' + i % 3));
  }
  return data;
}

TEST(SegmentParser, GivesTheBlocksOfTheParseOnOneThread) {
  const std::vector<std::pair<std::string, Bytes>> kinds = {
      {"prose", testing::prose(400000)},
      {"noise", testing::noise(300000)},
      {"runs and noise", runsAndNoise()},
      {"period 300",
       [] {
         Bytes b = testing::noise(300, 3);
         while (b.size() < 500000) {
           b.push_back(b[b.size() - 300]);
         }
         return b;
       }()},
  };
  const Segmenting segmentings[] = {{4096, 1024}, {20000, 0}, {65536, 49152}};
  for (const auto& [name, data] : kinds) {
    for (const int level : {1, 3, 4, 6, 9}) {
      const std::vector<ParsedBlock> expected = onOneThread(data, level);
      for (const Segmenting& s : segmentings) {
        for (const std::size_t piece : {std::size_t{70001}, data.size()}) {
          EXPECT_TRUE(inSegments(data, level, s, piece) == expected)
              << name << " at level " << level << ", segments of " << s.size << " with run-up "
              << s.runup << ", pieces of " << piece;
        }
      }
    }
  }
}

// A slide that comes right after a block's last symbol comes after the cut:
// the block's start is still in the window, and the block may be stored;
// one right before its last symbol takes the start out of the window.  The
// data: literals, then a run taken in steps of 258 bytes, with as many
// literals as put the slide's step there (the first block then spans about
// a buffer, its start falling behind the window's origin at the slide).
TEST(SegmentParser, SlidesAtTheCutDecideWhetherTheBlockMayBeStored) {
  for (const int level : {1, 6}) {
    for (const auto& [slide_after, in_window] :
         {std::pair{kSymbolsPerBlock, true}, std::pair{kSymbolsPerBlock - 1, false}}) {
      std::optional<Bytes> found;
      for (std::size_t literals = 16150; literals < 16383 && !found; ++literals) {
        Bytes data = testing::concat(testing::noise(literals, 5), Bytes(200000, 'q'));
        Parser parser(level);
        std::vector<Slide> slides;
        parser.logSlides(&slides);
        std::span<const std::uint8_t> input(data);
        ASSERT_EQ(parser.run(input, true), Parser::Stop::block);
        parser.blockTaken();
        parser.run(input, true);  // a slide after the cut comes with the next refill
        const std::size_t cut = slide_after;
        const auto at = [cut](const Slide& s) { return s.symbols == cut; };
        if (std::any_of(slides.begin(), slides.end(), at)) {
          found = std::move(data);
        }
      }
      ASSERT_TRUE(found) << level;
      const std::vector<ParsedBlock> expected = onOneThread(*found, level);
      ASSERT_EQ(expected.front().has_raw, in_window) << level;
      for (const Segmenting& s : {Segmenting{4096, 1024}, Segmenting{8192, 0}}) {
        EXPECT_TRUE(inSegments(*found, level, s, found->size()) == expected)
            << "level " << level << ", slide after " << slide_after << " symbols, segments of "
            << s.size;
      }
    }
  }
}

// Noise, runs and text in pieces of lengths drawn from a fixed seed.
Bytes mixture(std::uint32_t seed, std::size_t size) {
  std::uint32_t r = seed * 2654435761u + 1;
  const auto draw = [&r] {
    r = r * 1103515245u + 12345u;
    return r >> 8;
  };
  Bytes data;
  while (data.size() < size) {
    switch (draw() % 3) {
      case 0:
        data = testing::concat(data, testing::noise(100 + draw() % 3000, draw()));
        break;
      case 1:
        data.insert(data.end(), 10 + draw() % 5000, static_cast<std::uint8_t>('a' + draw() % 3));
        break;
      default:
        data = testing::concat(data, testing::prose(500 + draw() % 4000));
        break;
    }
  }
  return data;
}

// A lazy step that makes no symbol can slide the window right before the
// step where the parses meet: the slide is the whole parse's though the
// next segment's parse, which took other steps there, slid before it
// entered.  In this mixture such meetings follow a run, at the first
// slides; the join checks its window's origin at every meeting.
TEST(SegmentParser, AMeetingTakesTheSlideRightBeforeIt) {
  const Bytes data = mixture(9, 300000);
  for (const int level : {4, 6, 9}) {
    EXPECT_TRUE(inSegments(data, level, {4096, 0}, data.size()) == onOneThread(data, level))
        << level;
  }
}

// When the data ends with a full block, the final block after it is empty;
// but at the lazy levels the byte left waiting at the end joins the final
// block even when that makes it a full block.  The data: noise (about a
// symbol a byte) of the length that ends it so.
TEST(SegmentParser, AFullBlockAtTheEndIsFinalOnlyWithTheWaitingByte) {
  for (const auto& [level, final_symbols] :
       {std::pair{1, std::size_t{0}}, std::pair{6, std::size_t{kSymbolsPerBlock}}}) {
    std::optional<Bytes> found;
    for (std::size_t size = 5 * kSymbolsPerBlock - 300; size < 5 * kSymbolsPerBlock + 300 && !found;
         ++size) {
      Bytes data = testing::noise(size, 9);
      if (onOneThread(data, level).back().symbols.size() == final_symbols) {
        found = std::move(data);
      }
    }
    ASSERT_TRUE(found) << level;
    const std::vector<ParsedBlock> expected = onOneThread(*found, level);
    for (const Segmenting& s : {Segmenting{4096, 1024}, Segmenting{8192, 0}}) {
      EXPECT_TRUE(inSegments(*found, level, s, found->size()) == expected)
          << "level " << level << ", segments of " << s.size;
    }
  }
}

// Which of the two parses meeting through a bridge is left with a single
// byte of a run, the other's step there ending a match.
enum class OneByteLeft { whole_parse, worker };

// Data on which, at a lazy level, the second segment's parse meets the whole
// parse only past its head, through the bridge, after the two first reach
// the same position in different states.  The second segment starts at
// `segment`, its worker `runup` bytes before it.
//
// A run of one byte covers the worker's start and the head: the two parses
// take it in steps of 258 bytes from starts 129 bytes apart, so they never
// meet in it.  At the run's end one parse ends a match; the other's last
// step leaves a single byte, which finds a match of a little more than the
// level's `good` length, so that it searches the next position with a
// quarter of the chain and writes the byte as a literal for a shallow copy
// of what follows the run.  The parse that ended a match searches the whole
// chain from a clean state and finds a deep copy: from the run's end on the
// parses differ, until both end a match where the deep copy ends.  Between
// the copies, repeats of their first three bytes put the deep copy past a
// quarter of the chain and within it.
Bytes bridgedAfterAFalseMeeting(int level, OneByteLeft left, std::size_t segment,
                                std::size_t runup) {
  const LevelConfig& config = levelConfig(level);
  const std::size_t single_byte_match = config.good + 2u;
  const Bytes copy = testing::noise(120, 77);
  // The copy's first `n` bytes, then a byte that breaks a longer match.
  const auto prefix = [&copy](std::size_t n) {
    Bytes b(copy.begin(), copy.begin() + static_cast<std::ptrdiff_t>(n));
    b.push_back(static_cast<std::uint8_t>(copy[n] ^ 0xff));
    return b;
  };
  // The whole parse takes the run from its second byte on; the worker from
  // its own start.
  const std::size_t step = kMaxMatch;
  const bool whole_left = left == OneByteLeft::whole_parse;
  const std::size_t run_end = segment - runup + (whole_left ? 130 : 1) + 8 * step;
  const std::size_t run_start = run_end - 1 - (whole_left ? 1 : 130) - 10 * step;
  Bytes data = testing::noise(run_end - 23000, 1);
  const auto add = [&data](const Bytes& b) { data.insert(data.end(), b.begin(), b.end()); };
  add(prefix(copy.size() - 1));
  add(testing::noise(64, 2));
  for (std::size_t i = 0; i < config.chain / 2u; ++i) {
    add(prefix(3));
  }
  add(testing::noise(64, 3));
  add(prefix(single_byte_match + 2));
  add(testing::noise(64, 4));
  data.push_back('a');
  add(prefix(single_byte_match));
  add(testing::noise(run_start - 1 - data.size(), 5));
  data.push_back('b');
  data.resize(run_end, 'a');
  add(copy);
  add(testing::noise(2 * segment - data.size(), 6));
  return data;
}

// Where the whole parse goes on as a bridge and meets the next segment's
// parse there, the blocks are the one-thread parse's, and the stream is
// compress2's.  (At level 4 a match of the `good` length is one the parse
// takes without searching further, so both parses end a match before the
// copy: it shows the bridge, not the states.)
TEST(SegmentParser, ABridgeMeetsTheNextParseWhereBothEndAMatch) {
  const Segmenting segmenting{std::size_t{80} * 1024, 1024};
  for (const int level : {4, 5, 6, 7, 8, 9}) {
    for (const OneByteLeft left : {OneByteLeft::whole_parse, OneByteLeft::worker}) {
      const Bytes data = bridgedAfterAFalseMeeting(level, left, segmenting.size, segmenting.runup);
      const std::string name = "level " + std::to_string(level) + ", a single byte left to the " +
                               (left == OneByteLeft::worker ? "worker" : "whole parse");
      SegmentCounts counts;
      EXPECT_TRUE(inSegments(data, level, segmenting, data.size(), &counts) ==
                  onOneThread(data, level))
          << name;
      EXPECT_EQ(counts.bridged, 1u) << name;
      EXPECT_EQ(counts.reparsed, 0u) << name;
      EXPECT_TRUE(testing::deflateWhole(data, level, 2, segmenting) ==
                  testing::referenceCompress(data, level))
          << name;
    }
  }
}

// The window's origin before each step of the whole parse is where
// MatchFinder::originAt puts it: the parse's own slides, at every step of noise (every
// position is a step of its own there) and of text.
TEST(SegmentRecord, OriginsAreThoseOfTheWholeParse) {
  for (const Bytes& data : {testing::noise(400000, 8), testing::prose(400000)}) {
    Parser parser(1);
    std::vector<Slide> slides;
    parser.logSlides(&slides);
    std::vector<Symbol> symbols;
    std::span<const std::uint8_t> input(data);
    for (;;) {
      const Parser::Stop stop = parser.run(input, true);
      const Block block = parser.block();
      symbols.insert(symbols.end(), block.symbols.begin(), block.symbols.end());
      if (stop == Parser::Stop::end) {
        break;
      }
      parser.blockTaken();
    }
    ASSERT_GE(slides.size(), 8u);
    // At the greedy levels each symbol is a step, starting where the
    // symbols before it end.
    std::uint64_t position = 0;
    std::size_t next_slide = 0;
    std::uint64_t origin = 0;
    for (std::size_t i = 0; i < symbols.size(); ++i) {
      while (next_slide < slides.size() && slides[next_slide].symbols == i) {
        origin = slides[next_slide++].origin;
      }
      // Near the end of the data the slides follow its end instead.
      if (data.size() - position > kMinLookahead) {
        ASSERT_EQ(MatchFinder::originAt(position), origin) << "step at " << position;
      }
      position += symbolBytes(symbols[i]);
    }
  }
}

}  // namespace
}  // namespace qorlib::deflate
