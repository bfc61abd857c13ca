/*
 * Checks the block coder against byte strings worked out by hand and against the block type
 * expected for four kinds of data. Symbols are built as plain literals, plus one match, so the
 * parser takes no part. The byte checks code into a fresh area, starting at bit offset 0.
 */
#include "qorlib/deflate/block_coder.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "qorlib/testing/bytes.h"
#include "qorlib/testing/zlib_reference.h"

namespace qorlib::deflate {
namespace {

using testing::Bytes;

std::vector<Symbol> literalsOf(const Bytes& data) {
  std::vector<Symbol> symbols;
  for (const std::uint8_t b : data) {
    symbols.push_back(literalSymbol(b));
  }
  return symbols;
}

Bytes coded(const Block& block) {
  Bytes area(kMaxBlockBytes + BitWriter::kSlack);
  BitWriter out(area);
  codeBlock(block, out);
  // The blocks coded here are all final ones, which end on a byte boundary, so size() covers their
  // last bits too.
  area.resize(out.size());
  return area;
}

TEST(BlockCoder, WritesHandWorkedBlocks) {
  const Bytes a = testing::bytesOf("a");
  // 3 header bits, 8 for the literal and 7 for the end of block make 18 bits, padded to 3 bytes.
  const std::vector<Symbol> a_symbols = literalsOf(a);
  // 'a' in the fixed code is 10010001, the end of block 0000000.
  EXPECT_EQ(coded({a_symbols, a, true}), (Bytes{0x4b, 0x04, 0x00}));
  // The empty final block: the fixed code's end of block alone.
  EXPECT_EQ(coded({{}, Bytes{}, true}), (Bytes{0x03, 0x00}));
  // "abcabc": three literals and a match of 3 at distance 3.
  const Bytes abc = testing::bytesOf("abcabc");
  const std::vector<Symbol> abc_symbols = {literalSymbol('a'), literalSymbol('b'),
                                           literalSymbol('c'), matchSymbol(3, 3)};
  EXPECT_EQ(coded({abc_symbols, abc, true}), (Bytes{0x4b, 0x4c, 0x4a, 0x06, 0x22, 0x00}));
}

TEST(BlockCoder, WritesStoredBlocks) {
  Bytes area(64);
  BitWriter out(area);
  writeStoredBlock(testing::bytesOf("abc"), true, out);
  area.resize(out.size());
  // The header bits pad to one byte; then come the length 3 and its complement 0xfffc, low bytes
  // first, and the data.
  EXPECT_EQ(area, (Bytes{0x01, 0x03, 0x00, 0xfc, 0xff, 'a', 'b', 'c'}));
}

TEST(BlockCoder, ChoosesTheSmallestType) {
  const Bytes noise = testing::noise(16000);
  const Bytes prose = testing::prose(2000);
  struct TypeCase {
    const char* name;
    std::vector<Symbol> symbols;
    std::optional<Bytes> raw;
    BlockType type;
  };
  const std::vector<TypeCase> cases = {
      {"noise, bytes at hand", literalsOf(noise), noise, BlockType::stored},
      {"noise, bytes slid away", literalsOf(noise), std::nullopt, BlockType::dynamic},
      {"few symbols", literalsOf(testing::bytesOf("hello")), testing::bytesOf("hello"),
       BlockType::fixed},
      {"skewed literals", literalsOf(prose), prose, BlockType::dynamic},
  };
  for (const TypeCase& c : cases) {
    Block block{c.symbols, std::nullopt, false};
    if (c.raw) {
      block.raw = *c.raw;
    }
    EXPECT_EQ(chooseBlockType(block), c.type) << c.name;
  }
}

}  // namespace
}  // namespace qorlib::deflate
