#include "qorlib/inflate/block_finder.h"

#include <gtest/gtest.h>

#include <random>
#include <span>
#include <string>
#include <vector>

#include "qorlib/testing/block_walk.h"
#include "qorlib/testing/dynamic_block_bits.h"

namespace qorlib::inflate {
namespace {

using testing::Bytes;

// zlib's verdict on a block header at `bit`: raw inflate primed with the
// bits of that byte, stopping at the end of the first block header
// (Z_TREES).  A non-final dynamic block that zlib reads whole there.
bool zlibReadsDynamicHeader(std::span<const std::uint8_t> data, std::uint64_t bit) {
  std::size_t byte = bit / 8;
  const unsigned used = bit % 8;
  if (byte >= data.size()) {
    return false;
  }
  const unsigned opening =
      (data[byte] >> used | (byte + 1 < data.size() ? data[byte + 1] : 0) << (8 - used)) & 7;
  z_stream z{};
  ::inflateInit2(&z, -15);
  if (used != 0) {
    ::inflatePrime(&z, static_cast<int>(8 - used), data[byte] >> used);
    ++byte;
  }
  z.next_in = data.data() + byte;
  z.avail_in = static_cast<uInt>(data.size() - byte);
  std::uint8_t out[1];
  z.next_out = out;
  z.avail_out = 1;
  const int ret = ::inflate(&z, Z_TREES);
  const bool at_header_end = ret == Z_OK && (z.data_type & 256) != 0 && z.total_out == 0;
  ::inflateEnd(&z);
  return at_header_end && opening == 4;
}

// Streams whose blocks start every few hundred bytes, and noise.
std::vector<std::pair<std::string, Bytes>> scanned() {
  std::vector<std::pair<std::string, Bytes>> out;
  for (const auto& s : testing::blockyStreams()) {
    out.emplace_back(s.name, s.stream);
  }
  out.emplace_back("noise", testing::noise(40000, 99));
  return out;
}

TEST(BlockFinder, AgreesWithZlibAtEveryBit) {
  for (const auto& [name, data] : scanned()) {
    SCOPED_TRACE(name);
    Bytes padded = data;
    padded.resize(data.size() + kBitCursorPadding);
    const std::span<const std::uint8_t> view = std::span(padded).first(data.size());
    DynamicCodes scratch;
    for (std::uint64_t bit = 0; bit < std::uint64_t{data.size()} * 8; ++bit) {
      const bool ours = findDynamicBlock(view, bit, bit + 1, scratch).has_value();
      ASSERT_EQ(ours, zlibReadsDynamicHeader(data, bit)) << "bit " << bit;
    }
  }
}

// Every header zlib refuses for a different rule: each true header with one
// bit of its first 120 flipped.
TEST(BlockFinder, AgreesWithZlibOnDamagedHeaders) {
  const auto streams = testing::blockyStreams();
  for (const auto& s : {streams[0], streams[3]}) {
    SCOPED_TRACE(s.name);
    // One copy, each bit flipped in it and back: copying the stream for
    // every case made this test the slowest of all under the sanitizers.
    Bytes padded = s.stream;
    padded.resize(s.stream.size() + kBitCursorPadding);
    const std::span<const std::uint8_t> view = std::span(padded).first(s.stream.size());
    DynamicCodes scratch;
    for (const testing::Boundary& b : testing::zlibBoundaries(s.stream)) {
      for (unsigned flip = 0; flip < 120; ++flip) {
        const std::uint64_t at = b.bit + flip;
        if (at / 8 >= s.stream.size()) {
          break;
        }
        const auto mask = static_cast<std::uint8_t>(1u << (at % 8));
        padded[at / 8] ^= mask;
        const bool ours = findDynamicBlock(view, b.bit, b.bit + 1, scratch).has_value();
        ASSERT_EQ(ours, zlibReadsDynamicHeader(view, b.bit))
            << "block at " << b.bit << " flip " << flip;
        padded[at / 8] ^= mask;
      }
    }
  }
}

// From anywhere in a stream, the first position found is the next true
// start of a non-final dynamic block.
TEST(BlockFinder, FindsTheNextTrueBlockStart) {
  for (const auto& s : testing::blockyStreams()) {
    SCOPED_TRACE(s.name);
    std::vector<std::uint64_t> starts;
    for (const testing::Boundary& b : testing::zlibBoundaries(s.stream)) {
      if (b.header_bits == 4) {
        starts.push_back(b.bit);
      }
    }
    Bytes padded = s.stream;
    padded.resize(s.stream.size() + kBitCursorPadding);
    const std::span<const std::uint8_t> view = std::span(padded).first(s.stream.size());
    DynamicCodes scratch;
    const std::uint64_t end = std::uint64_t{s.stream.size()} * 8;
    for (std::uint64_t from = 16; from < end; from += 997) {
      const auto next = std::lower_bound(starts.begin(), starts.end(), from);
      const auto found = findDynamicBlock(view, from, end, scratch);
      if (next == starts.end()) {
        EXPECT_FALSE(found) << from;
      } else {
        EXPECT_EQ(found, std::optional<std::uint64_t>(*next)) << from;
      }
    }
  }
}

// A non-final dynamic block's header stating `lit_len` literal/length and
// `distance` distance code lengths, sound whatever the counts: 'a', 'b',
// the end of block and length 3 take two bits each, two distances one bit
// each, and every other length, the last ones too, is 0.
Bytes dynamicHeader(unsigned lit_len, unsigned distance) {
  std::vector<std::uint8_t> lengths(lit_len + distance, 0);
  lengths['a'] = lengths['b'] = lengths[256] = lengths[257] = 2;
  lengths[lit_len] = lengths[lit_len + 1] = 1;
  testing::Bits bits;
  testing::Dynamic{lit_len, distance, testing::kFullCodeLengthLengths, testing::asSymbols(lengths)}
      .write(bits, false);
  return bits.done();
}

// The counts' bounds, which the finder and the block decoder take from
// tableSizesOf: one count more than the format has codes, in a header
// otherwise taken, is refused, as zlib refuses it.
TEST(BlockFinder, RefusesCountsBeyondTheCodes) {
  struct Case {
    unsigned lit_len;
    unsigned distance;
    bool found;
  };
  for (const Case& c : {Case{286, 30, true}, Case{287, 30, false}, Case{286, 31, false}}) {
    SCOPED_TRACE(std::to_string(c.lit_len) + " literal/length and " + std::to_string(c.distance) +
                 " distance codes");
    const Bytes header = dynamicHeader(c.lit_len, c.distance);
    Bytes padded = header;
    padded.resize(header.size() + kBitCursorPadding);
    DynamicCodes scratch;
    EXPECT_EQ(findDynamicBlock(std::span(padded).first(header.size()), 0, 1, scratch).has_value(),
              c.found);
    EXPECT_EQ(zlibReadsDynamicHeader(header, 0), c.found);
  }
}

}  // namespace
}  // namespace qorlib::inflate
