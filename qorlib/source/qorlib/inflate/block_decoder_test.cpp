#include "qorlib/inflate/block_decoder.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "qorlib/testing/bytes.h"
#include "qorlib/testing/dynamic_block_bits.h"
#include "qorlib/testing/inflate_pieces.h"

namespace qorlib::inflate {
namespace {

using testing::asSymbols;
using testing::Bits;
using testing::Bytes;
using testing::Dynamic;
using testing::InflateResult;
using testing::kFullCodeLengthLengths;

// Literal/length lengths for 'a', 'b', the end of block and length 3 (257),
// two bits each; the rest unused.
std::vector<std::uint8_t> smallLitLen() {
  std::vector<std::uint8_t> lengths(258, 0);
  lengths['a'] = lengths['b'] = lengths[256] = lengths[257] = 2;
  return lengths;
}

Dynamic smallBlock(const std::vector<std::uint8_t>& distance_lengths) {
  std::vector<std::uint8_t> all = smallLitLen();
  all.insert(all.end(), distance_lengths.begin(), distance_lengths.end());
  return {258, static_cast<unsigned>(distance_lengths.size()), kFullCodeLengthLengths,
          asSymbols(all)};
}

// Codes of the small block: a=00, b=01, end=10, length 3=11.
constexpr std::pair<unsigned, unsigned> kA{0, 2}, kB{1, 2}, kEnd{2, 2}, kLength3{3, 2};

Bytes fixedBlock(const std::vector<std::pair<unsigned, unsigned>>& codes) {
  Bits bits;
  bits.put(1, 1).put(1, 2);
  for (const auto& c : codes) {
    bits.code(c);
  }
  return bits.done();
}

// Fixed codes: literal 'a' (0x61) is 0x30 + 0x61 in 8 bits, the end 7 zero
// bits, symbol 286 is 0xC6 in 8 bits, distance codes 5 bits.
constexpr std::pair<unsigned, unsigned> kFixedA{0x30 + 'a', 8}, kFixedEnd{0, 7},
    kFixed286{0xC0 + 286 - 280, 8}, kFixedLength3{1, 7};
std::pair<unsigned, unsigned> fixedDistance(unsigned symbol) {
  return {symbol, 5};
}

struct Case {
  const char* name;
  Bytes stream;  // raw deflate
  int code;      // what zlib and the inflater both give
};

std::vector<Case> cases() {
  std::vector<Case> out;
  auto dynamic = [](const Dynamic& d, const std::vector<std::pair<unsigned, unsigned>>& codes) {
    Bits bits;
    d.write(bits);
    for (const auto& c : codes) {
      bits.code(c);
    }
    return bits.done();
  };
  out.push_back({"stored_abc",
                 Bits().put(1, 3).put(0, 5).bytes({3, 0, 0xFC, 0xFF, 'a', 'b', 'c'}).done(),
                 Z_STREAM_END});
  out.push_back({"stored_lengths_differ",
                 Bits().put(1, 3).put(0, 5).bytes({3, 0, 0xFC, 0xFE, 'a', 'b', 'c'}).done(),
                 Z_DATA_ERROR});
  out.push_back({"block_type_3", Bits().put(1, 1).put(3, 2).put(0, 13).done(), Z_DATA_ERROR});
  out.push_back({"fixed_a_and_match",
                 fixedBlock({kFixedA, kFixedLength3, fixedDistance(0), kFixedEnd}), Z_STREAM_END});
  out.push_back({"fixed_symbol_286", fixedBlock({kFixedA, kFixed286, kFixedEnd}), Z_DATA_ERROR});
  out.push_back({"fixed_distance_30",
                 fixedBlock({kFixedA, kFixedLength3, fixedDistance(30), kFixedEnd}), Z_DATA_ERROR});
  out.push_back({"distance_beyond_the_data",
                 fixedBlock({kFixedA, kFixedLength3, fixedDistance(1), kFixedEnd}), Z_DATA_ERROR});
  out.push_back({"distance_at_start", fixedBlock({kFixedLength3, fixedDistance(0), kFixedEnd}),
                 Z_DATA_ERROR});
  out.push_back({"no_last_block", Bits().put(0, 1).put(1, 2).code(kFixedEnd).done(), Z_BUF_ERROR});

  out.push_back(
      {"dynamic_ok", dynamic(smallBlock({1, 1}), {kA, kB, kLength3, {1, 1}, kEnd}), Z_STREAM_END});
  out.push_back(
      {"287_lit_len_codes", dynamic({287, 1, kFullCodeLengthLengths, {}}, {}), Z_DATA_ERROR});
  out.push_back(
      {"31_distance_codes", dynamic({257, 31, kFullCodeLengthLengths, {}}, {}), Z_DATA_ERROR});
  {
    Dynamic d = smallBlock({1, 1});
    d.code_length_lengths[0] = 1;  // 1 + 13/16 + 6/32 of the code space
    out.push_back({"code_length_code_over_subscribed", dynamic(d, {}), Z_DATA_ERROR});
    d.code_length_lengths.assign(19, 0);
    d.code_length_lengths[0] = 1;
    out.push_back({"code_length_code_one_1_bit_code", dynamic(d, {}), Z_DATA_ERROR});
    // No codes: every bit reads as a zero length, so the end of block code
    // is found missing once all 259 lengths are read.
    d.code_length_lengths.assign(19, 0);
    d.symbols.clear();
    Bits bits;
    d.write(bits);
    bits.put(0, 32).put(0, 32).put(0, 32).put(0, 32).put(0, 32).put(0, 32).put(0, 32).put(0, 32);
    out.push_back({"code_length_code_empty", bits.done(), Z_DATA_ERROR});
  }
  {
    // The first three lengths, zeros, as a repeat of the length before
    // them, which there is not: the block is otherwise sound.
    Dynamic d = smallBlock({1, 1});
    d.code_length_lengths = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 0, 0};
    d.symbols.erase(d.symbols.begin(), d.symbols.begin() + 3);
    d.symbols.insert(d.symbols.begin(), {16, 0});
    out.push_back({"repeat_with_nothing_before", dynamic(d, {kA, kEnd}), Z_DATA_ERROR});
    d = smallBlock({1, 1});
    d.symbols.back() = {16, 1};  // repeats the last length 4 times, 3 past the end
    out.push_back({"repeat_past_the_end", dynamic(d, {}), Z_DATA_ERROR});
    d = smallBlock({1, 1});
    d.symbols.back() = {17, 0};  // zeros from the last distance length on
    d.symbols.pop_back();
    d.symbols.back() = {17, 0};
    out.push_back({"zeros_past_the_end", dynamic(d, {}), Z_DATA_ERROR});
  }
  {
    std::vector<std::uint8_t> lengths = smallLitLen();
    lengths[256] = 0;
    lengths['c'] = 2;
    lengths.insert(lengths.end(), {1, 1});
    out.push_back({"no_end_of_block_code",
                   dynamic({258, 2, kFullCodeLengthLengths, asSymbols(lengths)}, {}),
                   Z_DATA_ERROR});
    lengths = smallLitLen();
    lengths[257] = 0;
    lengths.insert(lengths.end(), {1, 1});
    out.push_back({"lit_len_incomplete",
                   dynamic({258, 2, kFullCodeLengthLengths, asSymbols(lengths)}, {}),
                   Z_DATA_ERROR});
    lengths.assign(258, 0);
    lengths[256] = 1;
    lengths.insert(lengths.end(), {1, 1});
    out.push_back({"lit_len_one_1_bit_code",
                   dynamic({258, 2, kFullCodeLengthLengths, asSymbols(lengths)}, {{0, 1}}),
                   Z_STREAM_END});
    out.push_back({"lit_len_one_1_bit_code_unused_half",
                   dynamic({258, 2, kFullCodeLengthLengths, asSymbols(lengths)}, {{1, 1}}),
                   Z_DATA_ERROR});
  }
  out.push_back({"distance_over_subscribed", dynamic(smallBlock({1, 1, 1}), {kEnd}), Z_DATA_ERROR});
  out.push_back({"distance_incomplete", dynamic(smallBlock({2, 2, 2}), {kEnd}), Z_DATA_ERROR});
  out.push_back({"distance_one_1_bit_code",
                 dynamic(smallBlock({0, 1}), {kA, kB, kLength3, {0, 1}, kEnd}), Z_STREAM_END});
  out.push_back({"distance_one_1_bit_code_unused_half",
                 dynamic(smallBlock({0, 1}), {kA, kB, kLength3, {1, 1}, kEnd}), Z_DATA_ERROR});
  out.push_back({"distances_none_unused", dynamic(smallBlock({0}), {kA, kB, kEnd}), Z_STREAM_END});
  out.push_back({"distances_none_used", dynamic(smallBlock({0}), {kA, kLength3, {0, 1}, kEnd}),
                 Z_DATA_ERROR});
  return out;
}

TEST(BlockDecoder, ReachesZlibsOutcomeOnEachCheck) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const InflateResult expected = testing::zlibInflate(c.stream, -15);
    EXPECT_EQ(expected.code, c.code);
    EXPECT_EQ(testing::ourInflate(c.stream, 1, 1, -15), expected);
    EXPECT_EQ(testing::ourInflate(c.stream, c.stream.size(), 1000, -15), expected);
  }
}

// Cut anywhere, each case fails where zlib's inflate fails or runs out
// where it runs out: a check is made only once all the bits it reads are in.
TEST(BlockDecoder, ReachesZlibsOutcomeOnEveryCut) {
  for (const Case& c : cases()) {
    for (std::size_t n = 0; n < c.stream.size(); ++n) {
      const Bytes cut = testing::cut(c.stream, n);
      ASSERT_EQ(testing::ourInflate(cut, 3, 2, -15), testing::zlibInflate(cut, -15))
          << c.name << " cut to " << n;
    }
  }
}

// The fast loop's portable form and the one for the processor at hand (if
// it has another) decode the same data, with matches at every distance
// class and across window slides.
TEST(BlockDecoder, EachFastFormGivesTheData) {
  Bytes data = testing::concat(testing::prose(300000), testing::noise(40000, 2));
  for (unsigned run = 1; run < 20; ++run) {
    data.insert(data.end(), 100 + run * 7, static_cast<std::uint8_t>(run));
    data.insert(data.end(), data.end() - static_cast<std::ptrdiff_t>(run), data.end() - 1);
  }
  const Bytes stream = testing::zlibDeflate(data, 9, -15);
  for (const FastForm form : {FastForm::portable, FastForm::bmi2}) {
    if (!fastFormRuns(form)) {
      continue;
    }
    BlockDecoder decoder(form);
    BitReader in;
    in.attach(stream);
    Window window;
    Bytes out;
    Progress progress = Progress::full;
    while (progress == Progress::full) {
      window.limitTo(1 << 16);
      progress = decoder.decode(in, window);
      Bytes piece(window.pending());
      window.deliver(piece);
      out.insert(out.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(progress, Progress::finished) << static_cast<int>(form);
    EXPECT_EQ(out, data) << static_cast<int>(form);
  }
}

}  // namespace
}  // namespace qorlib::inflate
