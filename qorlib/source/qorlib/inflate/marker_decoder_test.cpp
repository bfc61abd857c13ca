#include "qorlib/inflate/marker_decoder.h"

#include <gtest/gtest.h>

#include <string>

#include "qorlib/testing/block_walk.h"

namespace qorlib::inflate {
namespace {

using testing::Boundary;
using testing::Bytes;

Bytes padded(const Bytes& stream) {
  Bytes out = stream;
  out.resize(stream.size() + kBitCursorPadding);
  return out;
}

std::span<const std::uint8_t> unpadded(const Bytes& padded_stream) {
  return std::span(padded_stream).first(padded_stream.size() - kBitCursorPadding);
}

// The data between two offsets of `data`.
Bytes slice(const Bytes& data, std::uint64_t from, std::uint64_t to) {
  return Bytes(data.begin() + static_cast<std::ptrdiff_t>(from),
               data.begin() + static_cast<std::ptrdiff_t>(to));
}

// The stretch's bytes, all of them: the marked ones given `before`.
bool resolveAll(const MarkerDecoder& decoder, const MarkedStretch& stretch,
                std::span<const std::uint8_t> before, Bytes& out) {
  narrowUnmarked(decoder.symbols(stretch), stretch, out);
  return resolveMarkers(decoder.symbols(stretch), stretch, before, out);
}

// From every block start, with the stop a few blocks on: the stretch ends
// at the first non-final dynamic block at or after the stop (or at the last
// block's end), and with the data before it known, it is that data.
TEST(MarkerDecoder, DecodesFromAnyBlockToTheStop) {
  for (const auto& s : testing::blockyStreams()) {
    SCOPED_TRACE(s.name);
    const std::vector<Boundary> blocks = testing::zlibBoundaries(s.stream);
    const Bytes input = padded(s.stream);
    MarkerDecoder decoder(s.data.size() + 1);
    for (std::size_t n = 0; n < blocks.size(); n += 1 + blocks.size() / 40) {
      const std::uint64_t stop = blocks[std::min(n + 3, blocks.size() - 1)].bit - 1;
      const MarkedStretch stretch = decoder.decode(unpadded(input), blocks[n].bit, stop);
      auto end = std::find_if(blocks.begin(), blocks.end(), [&](const Boundary& b) {
        return b.bit >= stop && b.header_bits == 4;
      });
      const std::uint64_t data_end = end == blocks.end() ? s.data.size() : end->data_before;
      ASSERT_EQ(stretch.end,
                end == blocks.end() ? MarkedStretch::End::last_block : MarkedStretch::End::boundary)
          << "from block " << n;
      if (end != blocks.end()) {
        EXPECT_EQ(stretch.end_bit, end->bit);
      }
      ASSERT_EQ(stretch.size, data_end - blocks[n].data_before);
      const auto symbols = decoder.symbols(stretch);
      ASSERT_TRUE(std::all_of(symbols.begin() + static_cast<std::ptrdiff_t>(
                                                    std::min(stretch.marked_end, symbols.size())),
                              symbols.end(), [](std::uint16_t v) { return v < kFirstMarker; }))
          << "a marker after the marked end, from block " << n;
      Bytes resolved(stretch.size);
      ASSERT_TRUE(resolveAll(decoder, stretch, slice(s.data, 0, blocks[n].data_before), resolved));
      ASSERT_EQ(resolved, slice(s.data, blocks[n].data_before, data_end)) << "from block " << n;
    }
  }
}

// A stretch whose matches reach back over the data before it: its markers
// take those bytes, and fail where the data before is shorter than the
// reach (the stream's start is nearer than the match claims).
TEST(MarkerDecoder, MarkersNeedTheBytesTheyStandFor) {
  Bytes unit = testing::noise(20000, 3);
  for (std::uint8_t& b : unit) {
    b = static_cast<std::uint8_t>('a' + b % 16);  // few symbols: Huffman codes pay
  }
  const Bytes data = testing::concat(testing::concat(unit, unit), unit);
  const Bytes stream =
      testing::zlibDeflateFlushed(data, 6, 1, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 1 << 20);
  const std::vector<Boundary> blocks = testing::zlibBoundaries(stream);
  const auto later = std::find_if(blocks.begin(), blocks.end(), [&](const Boundary& b) {
    return b.data_before > 25000 && b.header_bits == 4;
  });
  ASSERT_NE(later, blocks.end());
  const Bytes input = padded(stream);
  MarkerDecoder decoder(data.size());
  const MarkedStretch stretch = decoder.decode(unpadded(input), later->bit, ~std::uint64_t{0});
  ASSERT_EQ(stretch.end, MarkedStretch::End::last_block);
  ASSERT_LT(stretch.oldest_marker, kMarkedWindow);
  const Bytes before = slice(data, 0, later->data_before);
  Bytes resolved(stretch.size);
  EXPECT_TRUE(resolveAll(decoder, stretch, before, resolved));
  EXPECT_EQ(resolved, slice(data, later->data_before, data.size()));
  const std::size_t short_by = kMarkedWindow - stretch.oldest_marker;
  const Bytes too_short = slice(before, before.size() - short_by + 1, before.size());
  EXPECT_FALSE(resolveAll(decoder, stretch, too_short, resolved));
}

// Where the stretch cannot be decoded to its end it fails: output room
// too small, data cut short, a stop never met before the data ends; and a
// last fixed block cut short, where the zeros past the data would read as
// its end-of-block code.
TEST(MarkerDecoder, FailsWhatItCannotFinish) {
  const auto streams = testing::blockyStreams();
  struct Case {
    const char* name;
    std::size_t stream;
    std::size_t room;
    std::size_t cut_by;
  };
  const Case cases[] = {
      {"room", 0, 1000, 0},
      {"cut", 0, 1 << 20, streams[0].stream.size() / 2},
      {"cut_before_trailer", 0, 1 << 20, 5},
      {"fixed_cut_before_trailer", 4, 1 << 20, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::BlockyStream& s = streams[c.stream];
    const std::uint64_t start = testing::zlibBoundaries(s.stream)[5].bit;
    const Bytes input = padded(testing::cut(s.stream, s.stream.size() - c.cut_by));
    MarkerDecoder decoder(c.room);
    const MarkedStretch stretch = decoder.decode(unpadded(input), start, ~std::uint64_t{0});
    EXPECT_EQ(stretch.end, MarkedStretch::End::failed);
  }
}

}  // namespace
}  // namespace qorlib::inflate
