#include "qorlib/deflate/parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "qorlib/testing/deflate_stream.h"

namespace qorlib::deflate {
namespace {

using testing::Bytes;

struct Parsed {
  std::vector<Symbol> symbols;
  std::vector<std::size_t> block_sizes;
  std::vector<BlockType> block_types;
};

// Parses `data` whole and gathers every block.
Parsed parse(const Bytes& data, int level) {
  Parser parser(level);
  Parsed out;
  std::span<const std::uint8_t> input = data;
  for (;;) {
    const Parser::Stop stop = parser.run(input, true);
    EXPECT_NE(stop, Parser::Stop::need_input);
    const Block block = parser.block();
    out.symbols.insert(out.symbols.end(), block.symbols.begin(), block.symbols.end());
    out.block_sizes.push_back(block.symbols.size());
    out.block_types.push_back(chooseBlockType(block));
    if (stop != Parser::Stop::block) {
      return out;
    }
    parser.blockTaken();
  }
}

// Literals as themselves, matches as [distance,length].
std::string show(const std::vector<Symbol>& symbols) {
  std::ostringstream text;
  for (const Symbol s : symbols) {
    if (symbolDistance(s) == 0) {
      text << static_cast<char>(symbolByte(s));
    } else {
      text << '[' << symbolDistance(s) << ',' << symbolByte(s) + 3 << ']';
    }
  }
  return text.str();
}

struct TokenCase {
  const char* name;
  int level;
  std::string data;
  std::string tokens;
};

TEST(Parser, TurnsShortInputsIntoSymbols) {
  const std::vector<TokenCase> cases = {
      {"periodic, greedy", 1, "xabcabcabcabc", "xabc[3,9]"},
      {"periodic, lazy", 6, "xabcabcabcabc", "xabc[3,9]"},
      // The window's first position is the empty chain: nothing matches it.
      {"no match at the start", 6, "abcabc", "abcabc"},
      {"run after the start, greedy", 1, "aaaaaa", "aa[1,4]"},
      {"run after the start, lazy", 6, "aaaaa", "aa[1,3]"},
      // At the second "abc" a 3-byte match waits; one position on, "bcde"
      // gives 4 bytes, so the lazy parse writes the "a" and takes that one.
      {"lazy takes the longer match", 6, "_abcbcde__abcde", "_abcbcde__a[7,4]"},
      {"greedy takes the first match", 1, "_abcbcde__abcde", "_abcbcde__[9,3]de"},
  };
  for (const TokenCase& c : cases) {
    EXPECT_EQ(show(parse(testing::bytesOf(c.data), c.level).symbols), c.tokens) << c.name;
  }
}

// The lazy levels drop a 3-byte match farther back than 4096 bytes; the
// greedy ones keep it.
TEST(Parser, DropsFarThreeByteMatchesWhenLazy) {
  for (const std::size_t gap : {4092u, 4093u, 4094u}) {
    Bytes data = testing::bytesOf("#xyz");
    const Bytes filler = testing::noise(gap, 99);
    data.insert(data.end(), filler.begin(), filler.end());
    data.insert(data.end(), {'x', 'y', 'z', '!'});
    const std::size_t distance = gap + 3;
    const Symbol far_match = matchSymbol(static_cast<unsigned>(distance), 3);
    const std::vector<Symbol> lazy = parse(data, 6).symbols;
    const std::vector<Symbol> greedy = parse(data, 1).symbols;
    EXPECT_EQ(std::find(lazy.begin(), lazy.end(), far_match) != lazy.end(), distance <= 4096)
        << distance;
    EXPECT_NE(std::find(greedy.begin(), greedy.end(), far_match), greedy.end()) << distance;
  }
}

TEST(Parser, CutsBlocksEvery16383Symbols) {
  Bytes data = testing::noise(30000, 3);
  const Bytes prose = testing::prose(60000);
  data.insert(data.end(), prose.begin(), prose.end());
  for (const int level : {1, 6}) {
    const Parsed parsed = parse(data, level);
    ASSERT_GE(parsed.block_sizes.size(), 2u);
    for (std::size_t i = 0; i + 1 < parsed.block_sizes.size(); ++i) {
      EXPECT_EQ(parsed.block_sizes[i], kSymbolsPerBlock) << "level " << level << " block " << i;
    }
    EXPECT_LE(parsed.block_sizes.back(), kSymbolsPerBlock);
  }
}

// The mixture the engine's tests use gives every type of block.
TEST(Parser, MixedDataGivesEveryBlockType) {
  const Parsed parsed = parse(testing::mixedBlocks(), 6);
  for (const BlockType type : {BlockType::stored, BlockType::fixed, BlockType::dynamic}) {
    EXPECT_NE(std::find(parsed.block_types.begin(), parsed.block_types.end(), type),
              parsed.block_types.end())
        << static_cast<int>(type);
  }
}

}  // namespace
}  // namespace qorlib::deflate
