#include "qorlib/deflate/huffman.h"

#include <gtest/gtest.h>

#include <vector>

namespace qorlib::deflate {
namespace {

struct LengthCase {
  const char* name;
  std::vector<std::uint32_t> freqs;
  unsigned max_bits;
  std::vector<std::uint8_t> lengths;
  int max_symbol;
};

TEST(HuffmanLengths, FollowTheTieBreaksAndTheLimit) {
  const std::vector<LengthCase> cases = {
      {"two symbols", {3, 9}, 15, {1, 1}, 1},
      {"skewed", {1, 2, 4, 8}, 15, {3, 3, 2, 1}, 3},
      {"unused symbols get no length", {5, 0, 5, 0}, 15, {1, 0, 1, 0}, 2},
      // Equal weights: the shallower subtree leaves the heap first, which
      // keeps the tree flat (3,3,2,1 would cost the same).
      {"ties go to the shallower subtree", {1, 1, 2, 2}, 15, {2, 2, 2, 2}, 3},
      // Fibonacci weights make a chain 8 deep; at 7 bits the lengths are
      // repaired, and the lightest leaves take the longest codes.
      {"limit repaired", {1, 1, 2, 3, 5, 8, 13, 21, 34}, 7, {7, 7, 7, 7, 5, 4, 3, 2, 1}, 8},
      {"limit not reached", {1, 1, 2, 3, 5, 8, 13, 21, 34}, 15, {8, 8, 7, 6, 5, 4, 3, 2, 1}, 8},
      // Fewer than two symbols in use: stand-ins complete the code.
      {"no symbol", {0, 0, 0, 0}, 15, {1, 1, 0, 0}, 1},
      {"only symbol 0", {7, 0, 0, 0}, 15, {1, 1, 0, 0}, 1},
      {"only symbol 1", {0, 7, 0, 0}, 15, {0, 1, 1, 0}, 2},
      {"only symbol 3", {0, 0, 0, 7}, 15, {1, 0, 0, 1}, 3},
  };
  for (const LengthCase& c : cases) {
    std::vector<std::uint8_t> lengths(c.freqs.size());
    EXPECT_EQ(buildCodeLengths(c.freqs, c.max_bits, lengths), c.max_symbol) << c.name;
    EXPECT_EQ(lengths, c.lengths) << c.name;
  }
}

TEST(HuffmanLengths, NeverPassFifteenBitsForAllLiteralLengthSymbols) {
  // Weights growing like Fibonacci numbers would need codes far longer than
  // 15 bits; the repaired code must still be complete.
  std::vector<std::uint32_t> freqs(286);
  std::uint32_t a = 1, b = 1;
  for (std::size_t n = 0; n < 30; ++n) {
    freqs[n] = a;
    const std::uint32_t c = a + b;
    a = b;
    b = c;
  }
  std::vector<std::uint8_t> lengths(286);
  EXPECT_EQ(buildCodeLengths(freqs, 15, lengths), 29);
  double kraft = 0;
  for (std::size_t n = 0; n < 30; ++n) {
    EXPECT_GE(lengths[n], 1);
    EXPECT_LE(lengths[n], 15);
    kraft += 1.0 / static_cast<double>(1u << lengths[n]);
  }
  EXPECT_EQ(kraft, 1.0);
}

TEST(HuffmanCodes, AreCanonicalAndBitReversed) {
  // Lengths 3,3,3,3,3,2,4,4 give the codes 010, 011, 100, 101, 110, 00,
  // 1110, 1111, written here reversed.
  const std::vector<std::uint8_t> lengths = {3, 3, 3, 3, 3, 2, 4, 4};
  std::vector<std::uint16_t> codes(lengths.size());
  buildCodes(lengths, 7, codes);
  EXPECT_EQ(codes,
            (std::vector<std::uint16_t>{0b010, 0b110, 0b001, 0b101, 0b011, 0b00, 0b0111, 0b1111}));
}

}  // namespace
}  // namespace qorlib::deflate
