#include "qorlib/inflate/decode_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "qorlib/deflate/constants.h"

namespace qorlib::inflate {
namespace {

// A code length is set, not added: an entry that has one already takes the
// new one, its extra bits, flags and value kept.
static_assert(Entry(1025, 0, 7, 12).withLength(9) == Entry(1025, 0, 7, 9));
static_assert(Entry('a', Entry::kLiteral, 0, 0).withLength(8) == Entry('a', Entry::kLiteral, 0, 8));

struct BuildCase {
  const char* name;
  Alphabet alphabet;
  std::vector<std::uint8_t> lengths;
  bool accepted;
};

TEST(DecodeTable, AcceptsTheSetsZlibAccepts) {
  const BuildCase cases[] = {
      {"complete", Alphabet::lit_len, {1, 2, 3, 3}, true},
      {"over_subscribed", Alphabet::lit_len, {1, 1, 1}, false},
      {"over_subscribed_deep",
       Alphabet::distance,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15, 15},
       false},
      {"incomplete", Alphabet::lit_len, {2, 2, 2}, false},
      {"one_2_bit_code", Alphabet::distance, {0, 2}, false},
      {"one_1_bit_code", Alphabet::distance, {0, 1}, true},
      {"one_1_bit_code_lit_len", Alphabet::lit_len, {1}, true},
      {"one_1_bit_code_code_lengths", Alphabet::code_lengths, {1}, false},
      {"no_codes", Alphabet::distance, {0, 0, 0}, true},
      {"no_codes_code_lengths", Alphabet::code_lengths, {0, 0, 0, 0}, true},
      {"complete_code_lengths", Alphabet::code_lengths, {2, 2, 2, 3, 3}, true},
  };
  for (const BuildCase& c : cases) {
    DecodeTable table(c.alphabet, 4);
    EXPECT_EQ(table.build(c.lengths), c.accepted) << c.name;
  }
}

// A complete set of distance codes of every length 1-15, one of each but
// two of 15 bits.
std::vector<std::uint8_t> skewedLengths() {
  std::vector<std::uint8_t> lengths(30, 0);
  for (unsigned s = 0; s < 14; ++s) {
    lengths[s] = static_cast<std::uint8_t>(s + 1);  // 1, 2, ..., 14
  }
  lengths[20] = 15;
  lengths[29] = 15;
  return lengths;
}

// Codes up to 15 bits, beyond the root through links: each code of the
// canonical set decodes to its symbol and length, whatever bits follow it.
TEST(DecodeTable, DecodesEveryCodeThroughTheRootAndLinks) {
  const std::vector<std::uint8_t> lengths = skewedLengths();
  DecodeTable table(Alphabet::distance, 8);
  ASSERT_TRUE(table.build(lengths));
  unsigned code = 0;
  for (unsigned length = 1; length <= 15; ++length, code <<= 1) {
    for (unsigned s = 0; s < lengths.size(); ++s) {
      if (lengths[s] != length) {
        continue;
      }
      std::uint64_t stream = 0;
      for (unsigned n = 0; n < length; ++n) {
        stream |= std::uint64_t{(code >> (length - 1 - n)) & 1} << n;
      }
      for (const std::uint64_t after : {std::uint64_t{0}, ~std::uint64_t{0} << length}) {
        EXPECT_EQ(table.lookup(stream | (after & (~std::uint64_t{0} << length))),
                  entryFor(Alphabet::distance, s, length))
            << "symbol " << s;
      }
      ++code;
    }
  }
}

// The entry of the code `bits` start with (the first bit sent at the
// bottom), found by counting out the canonical codes of `lengths` one by
// one; none when no code fits.
std::optional<Entry> searchCode(Alphabet alphabet, const std::vector<std::uint8_t>& lengths,
                                std::uint64_t bits) {
  unsigned code = 0;
  unsigned sent = 0;  // the first `length` bits, the first one highest
  for (unsigned length = 1; length <= 15; ++length, code <<= 1) {
    sent = sent << 1 | static_cast<unsigned>((bits >> (length - 1)) & 1);
    for (unsigned s = 0; s < lengths.size(); ++s) {
      if (lengths[s] != length) {
        continue;
      }
      if (sent == code) {
        return entryFor(alphabet, s, length);
      }
      ++code;
    }
  }
  return std::nullopt;
}

// Every pattern of 15 bits finds the code it starts with: for a set whose
// codes are all shorter than the root, one whose codes pass it, and one of
// codes of every length.
TEST(DecodeTable, EveryPatternFindsTheCodeItStartsWith) {
  const std::vector<std::uint8_t> fixed(deflate::kFixedLitLenLengths.begin(),
                                        deflate::kFixedLitLenLengths.end());
  const struct {
    const char* name;
    Alphabet alphabet;
    std::vector<std::uint8_t> lengths;
    unsigned root_bits;
  } cases[] = {
      {"fixed, root 10", Alphabet::lit_len, fixed, 10},
      {"fixed, root 7", Alphabet::lit_len, fixed, 7},
      {"skewed, root 8", Alphabet::distance, skewedLengths(), 8},
  };
  for (const auto& c : cases) {
    DecodeTable table(c.alphabet, c.root_bits);
    ASSERT_TRUE(table.build(c.lengths)) << c.name;
    for (std::uint64_t bits = 0; bits < (1u << 15); ++bits) {
      const std::optional<Entry> code = searchCode(c.alphabet, c.lengths, bits);
      if (!code || table.lookup(bits) != *code) {
        ADD_FAILURE() << c.name << ": the bits " << bits;
        break;
      }
    }
  }
}

TEST(DecodeTable, GivesEachSymbolItsMeaning) {
  struct Meaning {
    Alphabet alphabet;
    unsigned symbol;
    Entry entry;
  };
  const Meaning meanings[] = {
      {Alphabet::lit_len, 'x', Entry('x', Entry::kLiteral, 0, 7)},
      {Alphabet::lit_len, 256, Entry(0, Entry::kEnd, 0, 7)},
      {Alphabet::lit_len, 257, Entry(3, 0, 0, 7)},
      {Alphabet::lit_len, 265, Entry(11, 0, 1, 7)},
      {Alphabet::lit_len, 284, Entry(227, 0, 5, 7)},
      {Alphabet::lit_len, 285, Entry(258, 0, 0, 7)},
      {Alphabet::lit_len, 286, Entry(0, Entry::kInvalid, 0, 7)},
      {Alphabet::lit_len, 287, Entry(0, Entry::kInvalid, 0, 7)},
      {Alphabet::distance, 0, Entry(1, 0, 0, 7)},
      {Alphabet::distance, 4, Entry(5, 0, 1, 7)},
      {Alphabet::distance, 29, Entry(24577, 0, 13, 7)},
      {Alphabet::distance, 30, Entry(0, Entry::kInvalid, 0, 7)},
      {Alphabet::distance, 31, Entry(0, Entry::kInvalid, 0, 7)},
      {Alphabet::code_lengths, 18, Entry(18, 0, 0, 7)},
  };
  for (const Meaning& m : meanings) {
    EXPECT_EQ(entryFor(m.alphabet, m.symbol, 7), m.entry) << m.symbol;
  }
}

// Codes a set leaves unused, and every code of a set with none, are
// invalid and one bit long.
TEST(DecodeTable, MarksUnusedCodesInvalidOneBitLong) {
  DecodeTable one(Alphabet::distance, 8);
  ASSERT_TRUE(one.build(std::vector<std::uint8_t>{0, 0, 1}));
  EXPECT_EQ(one.lookup(0), entryFor(Alphabet::distance, 2, 1));
  EXPECT_EQ(one.lookup(1), Entry(0, Entry::kInvalid, 0, 1));
  DecodeTable none(Alphabet::distance, 8);
  ASSERT_TRUE(none.build(std::vector<std::uint8_t>{0, 0}));
  EXPECT_EQ(none.lookup(0), Entry(0, Entry::kInvalid, 0, 1));
  EXPECT_EQ(none.lookup(0xFF), Entry(0, Entry::kInvalid, 0, 1));
}

}  // namespace
}  // namespace qorlib::inflate
