#include "qorlib/inflate/inflater.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "qorlib/testing/block_walk.h"
#include "qorlib/testing/bytes.h"
#include "qorlib/testing/inflate_pieces.h"

namespace qorlib::inflate {
namespace {

using testing::Bytes;
using testing::InflateResult;
using testing::ourInflate;
using testing::zlibDeflate;
using testing::zlibInflate;

struct Pieces {
  std::size_t in;
  std::size_t out;
};

// Cut to single bytes both ways, to odd sizes, and whole.
constexpr Pieces kPieces[] = {{1, 1},    {7, 13},        {300, 1},
                              {1, 5000}, {4096, 100000}, {1 << 20, 1 << 20}};

TEST(Inflater, GivesZlibsDataForEveryLevelAndCut) {
  for (const auto& sample : testing::samples()) {
    for (const int level : {0, 1, 6, 9}) {
      const Bytes stream = zlibDeflate(sample.data, level);
      for (const Pieces p : kPieces) {
        if (p.in * p.out < 100 && sample.data.size() > 100000) {
          continue;  // byte by byte both ways is slow enough on the smaller samples
        }
        SCOPED_TRACE(std::string(sample.name) + " level " + std::to_string(level) + " pieces " +
                     std::to_string(p.in) + "/" + std::to_string(p.out));
        EXPECT_EQ(ourInflate(stream, p.in, p.out), (InflateResult{sample.data, Z_STREAM_END}));
      }
    }
  }
}

TEST(Inflater, ReadsRawStreamsAndEveryHeaderWindow) {
  const Bytes data = testing::concat(testing::prose(150000), testing::noise(20000, 3));
  for (const int bits : {9, 10, 12, 15}) {
    for (const int form : {bits, -bits}) {
      SCOPED_TRACE(form);
      const Bytes stream = zlibDeflate(data, 6, form);
      EXPECT_EQ(ourInflate(stream, 1000, 777, form), (InflateResult{data, Z_STREAM_END}));
      if (form > 0) {
        // A header's smaller window passes a larger limit and 0, and fails a smaller one.
        EXPECT_EQ(ourInflate(stream, 1000, 777, 0).code, Z_STREAM_END);
        EXPECT_EQ(ourInflate(stream, 1000, 777, 8).code, Z_DATA_ERROR);
      }
    }
  }
}

TEST(Inflater, LeavesBytesAfterTheEndUntakenAndStaysEnded) {
  const Bytes data = testing::prose(70000);
  for (const int form : {15, -15}) {
    const Bytes stream = zlibDeflate(data, 9, form);
    const Bytes with_tail = testing::concat(stream, Bytes(50, 0xAB));
    Inflater inflater(form);
    Bytes out(data.size() + 10);
    const Step step = inflater.run(with_tail, out);
    EXPECT_EQ(step, (Step{stream.size(), data.size(), Status::end})) << form;
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(data.size())), data);
    EXPECT_EQ(inflater.run(Bytes(10, 1), out), (Step{0, 0, Status::end}));
  }
}

// With the checksum left to the caller, a stream whose trailer does not
// match its data ends as one that does, stating the trailer's value; summed
// here, the same stream is the data error.
TEST(Inflater, LeavesTheChecksumToTheCallerWhenAsked) {
  const Bytes data = testing::prose(90000);
  const Bytes stream = zlibDeflate(data, 6);
  Bytes wrong = stream;
  wrong.back() ^= 0x01;
  for (const Bytes& s : {stream, wrong}) {
    const std::uint32_t stated = static_cast<std::uint32_t>(s[s.size() - 4]) << 24 |
                                 static_cast<std::uint32_t>(s[s.size() - 3]) << 16 |
                                 static_cast<std::uint32_t>(s[s.size() - 2]) << 8 | s.back();
    Inflater left;
    left.leaveChecksum();
    Bytes out(data.size() + 1);  // room beyond the data, for the trailer to be read
    EXPECT_EQ(left.run(s, out), (Step{s.size(), data.size(), Status::end}));
    EXPECT_EQ(testing::cut(out, data.size()), data);
    EXPECT_EQ(left.statedChecksum(), stated);
  }
  Inflater summed;
  Bytes out(data.size() + 1);
  EXPECT_EQ(summed.run(wrong, out).status, Status::data_error);
}

TEST(Inflater, StaysFailedAndAsksForTheDictionaryAfterItsId) {
  Inflater bad;
  Bytes out(10);
  EXPECT_EQ(bad.run(Bytes{0x78, 0x9D}, out).status, Status::data_error);
  EXPECT_EQ(bad.run(Bytes{0x78, 0x9C, 0x03}, out), (Step{0, 0, Status::data_error}));

  // FDICT: the id's four bytes are read before the stream asks.
  const Bytes header = {0x78, 0xBB, 0x00, 0x00, 0x00};
  Inflater dict;
  EXPECT_EQ(dict.run(header, out), (Step{5, 0, Status::more}));
  EXPECT_EQ(dict.run(Bytes{0x01, 0x02}, out), (Step{1, 0, Status::need_dict}));
  EXPECT_EQ(dict.run(Bytes{0x02}, out), (Step{0, 0, Status::need_dict}));
}

TEST(Inflater, RejectsUnsupportedWindowBits) {
  for (const int bits : {0, 8, 15, -8, -15}) {
    EXPECT_TRUE(Inflater::supportsWindowBits(bits)) << bits;
  }
  for (const int bits : {1, 7, 16, 31, 47, 99, -7, -16}) {
    EXPECT_FALSE(Inflater::supportsWindowBits(bits)) << bits;
  }
}

// A header's window below 32 KiB does not bound distances: zlib accepts a
// distance beyond it within the output of one call, and this inflater
// applies that rule however the output is cut.
TEST(Inflater, JudgesDistancesByTheDataSoFarWhateverTheHeaderWindow) {
  const Bytes data = testing::concat(testing::noise(3000, 8), testing::noise(3000, 8));
  const Bytes raw = zlibDeflate(data, 9, -15);
  Bytes stream = {0x08, 0x1D};  // a 256-byte window
  stream.insert(stream.end(), raw.begin(), raw.end());
  const Bytes trailer = zlibDeflate(data, 9);
  stream.insert(stream.end(), trailer.end() - 4, trailer.end());
  const InflateResult whole{data, Z_STREAM_END};
  EXPECT_EQ(zlibInflate(stream, 15, data.size()), whole);
  EXPECT_EQ(ourInflate(stream, 1, 1), whole);
  EXPECT_EQ(ourInflate(stream, 1 << 20, 1 << 20), whole);
}

// A deflate stream written bit by bit: values go least significant bit
// first, Huffman codes most significant bit first.
class StreamWriter {
 public:
  void put(std::uint32_t value, unsigned n) {
    bits_ |= std::uint64_t{value} << count_;
    for (count_ += n; count_ >= 8; count_ -= 8, bits_ >>= 8) {
      out_.push_back(static_cast<std::uint8_t>(bits_));
    }
  }
  void putCode(std::uint32_t code, unsigned n) {
    for (unsigned i = n; i-- > 0;) {
      put((code >> i) & 1, 1);
    }
  }
  // The bytes, the last one padded with zeros.
  Bytes finish() {
    put(0, 7);
    return out_;
  }

 private:
  Bytes out_;
  std::uint64_t bits_ = 0;
  unsigned count_ = 0;
};

// A fixed-code block: 32 KiB of literals, then matches of the longest
// length at the farthest distance, then its end.
Bytes farthestMatches(const Bytes& literals, unsigned matches) {
  StreamWriter out;
  out.put(1, 1);  // the last block
  out.put(1, 2);  // fixed codes
  for (const std::uint8_t literal : literals) {
    out.putCode(0x30 + literal, 8);  // literals 0-143
  }
  for (unsigned m = 0; m < matches; ++m) {
    out.putCode(0xC5, 8);  // length symbol 285: 258
    out.putCode(29, 5);    // distance symbol 29: 24577 and 13 extra bits
    out.put(8191, 13);     // 32768
  }
  out.putCode(0, 7);  // end of block
  return out.finish();
}

// A match at the very start of a run may reach back the farthest distance,
// to the first byte kept from the runs before, whether those decoded into
// their own output or into the window.
TEST(Inflater, ReachesTheFarthestDistanceFromAnyRunsStart) {
  Bytes literals = testing::noise(32768, 5);
  for (std::uint8_t& byte : literals) {
    byte %= 144;
  }
  const Bytes stream = farthestMatches(literals, 300);
  const InflateResult expected = zlibInflate(stream, -15);
  ASSERT_EQ(expected.code, Z_STREAM_END);
  ASSERT_EQ(expected.data.size(), 32768u + 300u * 258u);
  const std::vector<std::size_t> outs[] = {
      {32768, 40000}, {32768 + 258, 32768}, {4096}, {32768, 1}, {1 << 20}};
  for (const std::vector<std::size_t>& out : outs) {
    const std::size_t in = 1 << 20;
    const testing::Inflated got = testing::inflateInPieces(stream, -15, std::span(&in, 1), out);
    EXPECT_EQ(got.end, testing::InflateEnd::stream_end) << "outputs from " << out[0];
    EXPECT_TRUE(got.data == expected.data) << "outputs from " << out[0];
  }
}

// A complete code of 16 symbols with one code of each length from 1 to 14
// and two of 15: the canonical codes, shortest first, and their lengths.
std::vector<std::pair<std::uint32_t, unsigned>> staircaseCodes() {
  std::vector<std::pair<std::uint32_t, unsigned>> codes;
  std::uint32_t code = 0;
  for (unsigned length = 1; length <= 14; ++length) {
    codes.emplace_back(code, length);
    code = (code + 1) << 1;
  }
  codes.emplace_back(code, 15);
  codes.emplace_back(code + 1, 15);
  return codes;
}

// A dynamic block whose codes take as many bits as the fast loop's budget
// allows between refills: a root literal, a 15-bit length code with its 5
// extra bits and a 15-bit distance code with its 13, then a 15-bit literal
// to be looked up from what is left; `rounds` times after 32 KiB of 1-bit
// literals, so that every bit alignment comes up.
Bytes longestCodes(unsigned rounds) {
  constexpr unsigned kLengthSymbol = 284;   // 227 and 5 extra bits
  constexpr unsigned kDistanceSymbol = 29;  // 24577 and 13 extra bits
  // Literal/length symbols in the order of their code lengths, 1 to 15.
  const unsigned lit_len_order[16] = {'c', 'e',          'f', 'g', 'h', 'i', 'j',
                                      'k', 'l',          'd', 'm', 'n', 'o', deflate::kEndOfBlock,
                                      'a', kLengthSymbol};
  const auto staircase = staircaseCodes();
  std::array<std::pair<std::uint32_t, unsigned>, kLengthSymbol + 1> lit_len{};
  std::array<std::pair<std::uint32_t, unsigned>, kDistanceSymbol + 1> distance{};
  for (unsigned n = 0; n < 16; ++n) {
    lit_len[lit_len_order[n]] = staircase[n];
    // Distances 0-13 take lengths 1 to 14; 28 and 29 take 15.
    distance[n < 14 ? n : n + 14] = staircase[n];
  }
  StreamWriter out;
  out.put(1, 1);                                                 // the last block
  out.put(2, 2);                                                 // dynamic codes
  out.put(static_cast<std::uint32_t>(lit_len.size()) - 257, 5);  // HLIT
  out.put(static_cast<std::uint32_t>(distance.size()) - 1, 5);   // HDIST
  out.put(deflate::kCodeLengthCodes - 4, 4);                     // HCLEN: all 19
  for (const unsigned symbol : deflate::kCodeLengthOrder) {
    out.put(symbol < 16 ? 4 : 0, 3);  // lengths 0-15 each a 4-bit code
  }
  for (const auto& [code, length] : lit_len) {
    out.putCode(length, 4);
  }
  for (const auto& [code, length] : distance) {
    out.putCode(length, 4);
  }
  const auto put = [&](const std::pair<std::uint32_t, unsigned>& code) {
    out.putCode(code.first, code.second);
  };
  for (unsigned n = 0; n < 32768; ++n) {
    put(lit_len['c']);
  }
  for (unsigned round = 0; round < rounds; ++round) {
    put(lit_len['d']);
    put(lit_len[kLengthSymbol]);
    out.put(0, 5);
    put(distance[kDistanceSymbol]);
    out.put(0, 13);
    put(lit_len['a']);
  }
  put(lit_len[deflate::kEndOfBlock]);
  return out.finish();
}

// The loop refills before a distance whenever what is left could not also
// cover the next code's lookup, however the codes fall on the bits.
TEST(Inflater, DecodesTheLongestCodesAtEveryAlignment) {
  const Bytes stream = longestCodes(3000);
  const InflateResult expected = zlibInflate(stream, -15);
  ASSERT_EQ(expected.code, Z_STREAM_END);
  ASSERT_EQ(expected.data.size(), 32768u + 3000u * 229u);
  EXPECT_EQ(ourInflate(stream, 1 << 20, 1 << 20, -15), expected);
}

// Valid streams of several kinds, damaged by bit flips, byte changes and
// cuts, inflated in random pieces: the outcome is zlib's, data and all.
TEST(Inflater, MatchesZlibOnDamagedStreams) {
  std::mt19937 rng(20);
  const Bytes sources[] = {testing::prose(3000), testing::noise(600, 9), Bytes(2000, 'a'),
                           testing::concat(testing::prose(2000), testing::noise(500, 4)),
                           testing::bytesOf("abcabcabd")};
  std::vector<Bytes> streams;
  for (const Bytes& source : sources) {
    for (const int level : {0, 1, 6, 9}) {
      streams.push_back(zlibDeflate(source, level));
    }
    streams.push_back(zlibDeflate(source, 6, 15, 8, Z_FIXED));
    streams.push_back(zlibDeflate(source, 6, 15, 8, Z_HUFFMAN_ONLY));
  }
  for (int round = 0; round < 6000; ++round) {
    Bytes stream = streams[rng() % streams.size()];
    const auto flips = 1 + rng() % 3;
    for (std::size_t f = 0; f < flips; ++f) {
      // Damage lands mostly near the front, where the block headers are.
      const std::size_t at =
          rng() % 2 ? rng() % std::min<std::size_t>(stream.size(), 40) : rng() % stream.size();
      if (rng() % 2) {
        stream[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
      } else {
        stream[at] = static_cast<std::uint8_t>(rng());
      }
    }
    if (rng() % 4 == 0) {
      stream.resize(rng() % (stream.size() + 1));
    }
    const std::size_t in_piece = 1 + rng() % 64;
    const std::size_t out_piece = 1 + rng() % 700;
    const InflateResult expected = zlibInflate(stream);
    ASSERT_EQ(ourInflate(stream, in_piece, out_piece), expected)
        << "round " << round << " pieces " << in_piece << "/" << out_piece;
  }
}

// Raw data taken up at any block, the data before it given as the
// dictionary and the bits of its first byte primed, as zlib takes it up.
TEST(Inflater, GoesOnFromAnyBlockGivenTheDataBeforeIt) {
  for (const auto& s : testing::blockyStreams()) {
    const std::vector<testing::Boundary> blocks = testing::zlibBoundaries(s.stream);
    for (std::size_t n = 0; n < blocks.size(); n += 1 + blocks.size() / 10) {
      SCOPED_TRACE(s.name + " block " + std::to_string(n));
      const std::uint64_t bit = blocks[n].bit;
      const std::span<const std::uint8_t> before =
          std::span(s.data).first(static_cast<std::size_t>(blocks[n].data_before));
      const unsigned used = bit % 8;
      const std::size_t next = bit / 8 + (used != 0 ? 1 : 0);
      const std::span<const std::uint8_t> rest = std::span(s.stream).subspan(next);

      Inflater ours(-15);
      ours.setDictionary(before);
      z_stream z{};
      ::inflateInit2(&z, -15);
      ::inflateSetDictionary(&z, before.data(), static_cast<uInt>(before.size()));
      if (used != 0) {
        const auto first_bits = static_cast<std::uint32_t>(s.stream[bit / 8] >> used);
        ours.prime(8 - used, first_bits);
        ::inflatePrime(&z, static_cast<int>(8 - used), static_cast<int>(first_bits));
      }
      Bytes out(s.data.size() + 1);
      const Step step = ours.run(rest, out);
      out.resize(step.produced);
      Bytes expected(s.data.size() + 1);
      z.next_in = rest.data();
      z.avail_in = static_cast<uInt>(rest.size());
      z.next_out = expected.data();
      z.avail_out = static_cast<uInt>(expected.size());
      EXPECT_EQ(::inflate(&z, Z_NO_FLUSH), Z_STREAM_END);
      expected.resize(z.total_out);
      EXPECT_EQ(step, (Step{z.total_in, z.total_out, Status::end}));
      EXPECT_EQ(out, expected);
      ::inflateEnd(&z);
    }
  }
}

}  // namespace
}  // namespace qorlib::inflate
