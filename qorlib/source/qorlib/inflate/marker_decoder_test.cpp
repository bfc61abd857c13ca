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
  const std::span<std::uint8_t> bytes = decoder.bytes(stretch);
  const bool resolved = resolveMarkers(decoder.symbols(stretch), stretch, before, bytes);
  out.assign(bytes.begin(), bytes.end());
  return resolved;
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
      Bytes resolved;
      ASSERT_TRUE(resolveAll(decoder, stretch, slice(s.data, 0, blocks[n].data_before), resolved));
      ASSERT_EQ(resolved, slice(s.data, blocks[n].data_before, data_end)) << "from block " << n;
    }
  }
}

// Noise of 16 letters from `first`: Huffman codes pay, and short matches
// reach back all over the window.
Bytes letters(std::size_t size, std::uint32_t seed, char first) {
  Bytes data = testing::noise(size, seed);
  for (std::uint8_t& b : data) {
    b = static_cast<std::uint8_t>(first + b % 16);
  }
  return data;
}

// Letters three times over, so that matches reach back a long way.
Bytes repeatedUnits() {
  const Bytes unit = letters(20000, 3, 'a');
  return testing::concat(testing::concat(unit, unit), unit);
}

// A stream of `data` and its first dynamic block that starts at least
// `after` bytes into the data.
struct LaterStart {
  Bytes stream;
  Boundary block;
};

LaterStart laterStart(const Bytes& data, std::uint64_t after, int mem_level = 1) {
  Bytes stream =
      testing::zlibDeflateFlushed(data, 6, mem_level, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 1 << 20);
  const std::vector<Boundary> blocks = testing::zlibBoundaries(stream);
  const auto later = std::find_if(blocks.begin(), blocks.end(), [&](const Boundary& b) {
    return b.data_before > after && b.header_bits == 4;
  });
  EXPECT_NE(later, blocks.end());
  return {std::move(stream), later == blocks.end() ? Boundary{} : *later};
}

// A stretch whose matches reach back over the data before it: its markers
// take those bytes, and fail where the data before is shorter than the
// reach (the stream's start is nearer than the match claims).
TEST(MarkerDecoder, MarkersNeedTheBytesTheyStandFor) {
  const Bytes data = repeatedUnits();
  const LaterStart start = laterStart(data, 25000);
  const Bytes input = padded(start.stream);
  MarkerDecoder decoder(data.size());
  const MarkedStretch stretch = decoder.decode(unpadded(input), start.block.bit, ~std::uint64_t{0});
  ASSERT_EQ(stretch.end, MarkedStretch::End::last_block);
  ASSERT_LT(stretch.oldest_marker, kMarkedWindow);
  const Bytes before = slice(data, 0, start.block.data_before);
  Bytes resolved;
  EXPECT_TRUE(resolveAll(decoder, stretch, before, resolved));
  EXPECT_EQ(resolved, slice(data, start.block.data_before, data.size()));
  const std::size_t short_by = kMarkedWindow - stretch.oldest_marker;
  const Bytes too_short = slice(before, before.size() - short_by + 1, before.size());
  EXPECT_FALSE(resolveAll(decoder, stretch, too_short, resolved));
}

// Told the data before the stretch while it decodes (at the first look, in
// the middle of a block, or never), the decoder gives the stretch's data
// all the same, resolving its markers itself once told; told too little
// of it, it fails the stretch.  Blocks of thousands of
// symbols, each reaching back all over the window.
TEST(MarkerDecoder, ResolvesItsMarkersOnceTheWindowIsTold) {
  const Bytes data = letters(200000, 4, 'a');
  const LaterStart start = laterStart(data, 50000, 8);
  const Bytes input = padded(start.stream);
  const Bytes before = slice(data, 0, start.block.data_before);
  const Bytes expected = slice(data, start.block.data_before, data.size());
  MarkerDecoder decoder(data.size());
  struct Case {
    const char* name;
    int unknown_looks;  // looks before the window is told
    std::size_t told;   // bytes of the window told
  };
  const Case cases[] = {
      {"at_once", 0, before.size()},
      {"mid_block", 1, before.size()},
      {"never", 1 << 30, before.size()},
      {"too_little", 0, kMarkedWindow / 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int looks = 0;
    const Bytes told = slice(before, before.size() - c.told, before.size());
    const WindowSource window = [&]() -> std::optional<std::span<const std::uint8_t>> {
      if (looks++ < c.unknown_looks) {
        return std::nullopt;
      }
      return std::span<const std::uint8_t>(told);
    };
    const MarkedStretch stretch =
        decoder.decode(unpadded(input), start.block.bit, ~std::uint64_t{0}, window);
    if (c.told < before.size()) {
      EXPECT_EQ(stretch.end, MarkedStretch::End::failed);
      continue;
    }
    ASSERT_EQ(stretch.end, MarkedStretch::End::last_block);
    EXPECT_EQ(stretch.marked_end == 0, c.unknown_looks < looks);
    Bytes resolved;
    EXPECT_TRUE(resolveAll(decoder, stretch, before, resolved));
    EXPECT_EQ(resolved, expected);
  }
}

// Told mid-block a window too short for the markers decoded so far, the
// decoder fails the stretch, though nothing after them reaches as far: a
// copy from 32000 bytes back, then letters never seen before.
TEST(MarkerDecoder, FailsWhereTheMarkersReachPastTheWindowTold) {
  const Bytes first = letters(40000, 5, 'a');
  const Bytes copy(first.begin() + 8000, first.begin() + 12000);
  const Bytes data = testing::concat(testing::concat(first, copy), letters(100000, 6, 'A'));
  const Bytes stream =
      testing::zlibDeflateFlushed(data, 6, 8, Z_DEFAULT_STRATEGY, Z_SYNC_FLUSH, first.size());
  const std::vector<Boundary> blocks = testing::zlibBoundaries(stream);
  const auto start = std::find_if(blocks.begin(), blocks.end(), [&](const Boundary& b) {
    return b.data_before == first.size() && b.header_bits == 4;
  });
  ASSERT_NE(start, blocks.end());
  const Bytes input = padded(stream);
  const Bytes told = slice(first, first.size() - kMarkedWindow / 4, first.size());
  int looks = 0;
  const WindowSource window = [&]() -> std::optional<std::span<const std::uint8_t>> {
    if (looks++ == 0) {
      return std::nullopt;
    }
    return std::span<const std::uint8_t>(told);
  };
  MarkerDecoder decoder(data.size());
  EXPECT_EQ(decoder.decode(unpadded(input), start->bit, ~std::uint64_t{0}, window).end,
            MarkedStretch::End::failed);
  EXPECT_EQ(looks, 2);
}

// Once the last 32 KiB decoded hold no marker, the rest is written as
// bytes before the window is known: data that never matches what came
// before it ends the markers.
TEST(MarkerDecoder, MarkersEndWhereTheDataNoLongerReachesBack) {
  Bytes fresh = testing::noise(100000, 9);
  for (std::uint8_t& b : fresh) {
    b = static_cast<std::uint8_t>('A' + b % 16);  // no byte of the units
  }
  const Bytes data = testing::concat(repeatedUnits(), fresh);
  const LaterStart start = laterStart(data, 25000);
  const Bytes input = padded(start.stream);
  MarkerDecoder decoder(data.size());
  const MarkedStretch stretch = decoder.decode(unpadded(input), start.block.bit, ~std::uint64_t{0});
  ASSERT_EQ(stretch.end, MarkedStretch::End::last_block);
  EXPECT_GT(stretch.marked_end, 0u);
  EXPECT_LE(stretch.marked_end, 60000 - start.block.data_before);
  Bytes resolved;
  EXPECT_TRUE(resolveAll(decoder, stretch, slice(data, 0, start.block.data_before), resolved));
  EXPECT_EQ(resolved, slice(data, start.block.data_before, data.size()));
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
