// The engine on streams that zlib's deflate writes with every setting it
// has: every level and strategy, memory levels 1-9, windows of 256 bytes
// (written as 512) to 32 KiB, sync, full, partial and block flushes and
// level changes mid-stream, so stored, fixed and dynamic blocks in every
// mix; empty and one-byte data; and several MiB that wrap the window many
// times.  Each stream goes through the engine with input pieces and output
// buffers from 1 byte to 1 MiB, and must give back the data exactly and take
// exactly the stream, leaving what follows it.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qorlib/inflate/inflater.h"
#include "qorlib/testing/bytes.h"
#include "qorlib/testing/inflate_outcome.h"
#include "qorlib/testing/inflate_stream.h"
#include "qorlib/testing/zlib_streams.h"

namespace qorlib::inflate {
namespace {

using testing::Bytes;
using testing::Chunk;
using testing::DeflateSettings;
using testing::Inflated;
using testing::InflateEnd;

constexpr std::size_t kMiB = std::size_t{1} << 20;
// The data of most cases: nine 32 KiB windows, and past 256 KiB and a
// window, so that a window kept behind a buffer of up to 256 KiB slides.
constexpr std::size_t kCaseSize = 300000;

// Words of many lengths in a fixed pseudo-random order, with now and then a
// run, a stretch of noise or a repeat of something far back: matches at
// every distance and length, literals, and blocks of every kind.
Bytes mixedData(std::size_t size, std::uint32_t seed = 1) {
  static constexpr const char* kWords[] = {
      "a ",       "the ",    "inflate ",  "window ",      "distance ", "of ",   "Huffman ",
      "block, ",  "stored ", "literal\n", "code-length ", "8 ",        "zz",    "0123456789 ",
      "length. ", "end ",    "\t",        "repeat ",      "symbol ",   "bits ", "x"};
  Bytes out;
  out.reserve(size);
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  while (out.size() < size) {
    const std::uint32_t r = next();
    if (r % 97 == 0) {
      out.insert(out.end(), 1 + next() % 600, static_cast<std::uint8_t>(next()));
    } else if (r % 89 == 0) {
      const Bytes noise = testing::noise(1 + next() % 3000, next());
      out.insert(out.end(), noise.begin(), noise.end());
    } else if (r % 83 == 0 && out.size() > 40000) {
      const std::size_t from = out.size() - 1 - next() % 40000;
      const std::size_t length = 3 + next() % 300;
      for (std::size_t i = 0; i < length; ++i) {
        out.push_back(out[from + i]);
      }
    } else {
      const std::string_view word = kWords[r % std::size(kWords)];
      out.insert(out.end(), word.begin(), word.end());
    }
  }
  out.resize(size);
  return out;
}

// Input piece and output buffer sizes, from a byte to a MiB; each case takes
// the pair its number picks, so that the settings meet every size.
struct Pieces {
  std::size_t in;
  std::size_t out;
};
constexpr Pieces kPieces[] = {{kMiB, kMiB}, {1, 1},         {7, 4099},   {4096, 1},
                              {65536, 13},  {1000, 262144}, {kMiB, 256}, {3, kMiB}};

struct Case {
  std::string name;
  DeflateSettings settings;
  std::vector<Chunk> chunks = {};
  std::size_t size = kCaseSize;
  int window_bits = 15;  // the engine's
};

std::vector<Case> settingCases() {
  std::vector<Case> cases;
  for (int level = 0; level <= 9; ++level) {
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED}) {
      cases.push_back({"level" + std::to_string(level) + "_strategy" + std::to_string(strategy),
                       {level, strategy, 8, 15}});
    }
  }
  for (int level : {1, 9}) {
    for (int mem_level = 1; mem_level <= 9; ++mem_level) {
      cases.push_back({"level" + std::to_string(level) + "_mem" + std::to_string(mem_level),
                       {level, Z_DEFAULT_STRATEGY, mem_level, 15}});
    }
    for (int window = 8; window <= 15; ++window) {
      const std::string name = "level" + std::to_string(level) + "_window" + std::to_string(window);
      // zlib writes a window of 8 bits as one of 9.
      const int written = window == 8 ? 9 : window;
      cases.push_back({name, {level, Z_DEFAULT_STRATEGY, 8, window}});
      cases.push_back(
          {name + "_exact", {level, Z_DEFAULT_STRATEGY, 8, window}, {}, kCaseSize, written});
      cases.push_back(
          {name + "_from_header", {level, Z_DEFAULT_STRATEGY, 8, window}, {}, kCaseSize, 0});
      if (window > 8) {
        cases.push_back(
            {name + "_raw", {level, Z_DEFAULT_STRATEGY, 8, -window}, {}, kCaseSize, -window});
      }
    }
  }
  return cases;
}

std::vector<Case> flushCases() {
  std::vector<Case> cases;
  const std::pair<const char*, int> flushes[] = {{"sync", Z_SYNC_FLUSH},
                                                 {"full", Z_FULL_FLUSH},
                                                 {"partial", Z_PARTIAL_FLUSH},
                                                 {"block", Z_BLOCK}};
  for (int level : {0, 1, 6, 9}) {
    for (const auto& [name, flush] : flushes) {
      // Flushes after 1 byte, on a nearly empty buffer and well apart.
      cases.push_back(
          {std::string(name) + "_level" + std::to_string(level),
           {level, Z_DEFAULT_STRATEGY, 8, 15},
           {{1, flush}, {2, flush}, {0, flush}, {30000, flush}, {5, flush}, {40000, flush}}});
    }
  }
  // deflateParams between stretches: stored, fixed-only, dynamic and
  // Huffman-only blocks in one stream.
  cases.push_back({"level_changes",
                   {6, Z_DEFAULT_STRATEGY, 8, 15},
                   {{20000, Z_NO_FLUSH, 0},
                    {20000, Z_NO_FLUSH, 9},
                    {10, Z_SYNC_FLUSH, 1},
                    {20000, Z_BLOCK, 0},
                    {20000, Z_NO_FLUSH, 4}}});
  return cases;
}

std::vector<Case> sizeCases() {
  std::vector<Case> cases;
  for (int level : {0, 1, 9}) {
    for (const std::size_t size : {0u, 1u, 2u, 258u, 259u}) {
      cases.push_back({"size" + std::to_string(size) + "_level" + std::to_string(level),
                       {level, Z_DEFAULT_STRATEGY, 8, 15},
                       {},
                       size});
    }
    cases.push_back({"raw_one_byte_level" + std::to_string(level),
                     {level, Z_DEFAULT_STRATEGY, 8, -15},
                     {},
                     1,
                     -15});
  }
  // Several MiB, windows of 32 KiB and 512 bytes wrapped thousands of times.
  cases.push_back({"6MiB_level6", {6, Z_DEFAULT_STRATEGY, 8, 15}, {}, 6 * kMiB});
  cases.push_back({"5MiB_level1_window9", {1, Z_DEFAULT_STRATEGY, 8, 9}, {}, 5 * kMiB, 9});
  cases.push_back({"4MiB_level9_sync",
                   {9, Z_DEFAULT_STRATEGY, 9, 15},
                   {{kMiB, Z_SYNC_FLUSH}, {kMiB + 1, Z_FULL_FLUSH}},
                   4 * kMiB});
  return cases;
}

// Every case's stream, with bytes after it that must stay unread.
void expectEveryCaseInflates(const std::vector<Case>& cases, std::size_t first_pieces) {
  static const Bytes kAfter = testing::bytesOf("after");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Bytes data = mixedData(c.size, static_cast<std::uint32_t>(i));
    const Bytes stream = testing::zlibDeflate(data, c.settings, c.chunks);
    ASSERT_FALSE(stream.empty()) << c.name << ": zlib refused the settings";
    const Pieces pieces = kPieces[(first_pieces + i) % std::size(kPieces)];
    // Pieces of a byte at a time only where the stream is short.
    const bool long_stream = data.size() > kMiB && (pieces.in < 64 || pieces.out < 64);
    const Pieces used = long_stream ? Pieces{kMiB, 256} : pieces;
    const Inflated actual =
        testing::inflateInPieces(testing::concat(stream, kAfter), c.window_bits, used.in, used.out);
    const Inflated expected{InflateEnd::stream_end, data, stream.size()};
    EXPECT_TRUE(actual == expected) << c.name << ", pieces " << used.in << "/" << used.out << ": "
                                    << actual << ", want " << expected;
  }
}

TEST(InflaterCorpus, EveryLevelStrategyMemoryLevelAndWindow) {
  expectEveryCaseInflates(settingCases(), 0);
}

TEST(InflaterCorpus, FlushesAndLevelChanges) {
  expectEveryCaseInflates(flushCases(), 3);
}

TEST(InflaterCorpus, EmptyOneByteAndSeveralMiB) {
  expectEveryCaseInflates(sizeCases(), 5);
}

// The same long stream through every pairing of piece sizes: where the
// pieces end must never show in the data.
TEST(InflaterCorpus, EveryPieceSizeGivesTheSameData) {
  const Bytes data = mixedData(300000, 77);
  const Bytes stream = testing::zlibDeflate(data, {9, Z_DEFAULT_STRATEGY, 8, 15},
                                            std::vector<Chunk>{{100000, Z_FULL_FLUSH}});
  const Inflated expected{InflateEnd::stream_end, data, stream.size()};
  for (const Pieces& pieces : kPieces) {
    EXPECT_TRUE(testing::inflateInPieces(stream, 15, pieces.in, pieces.out) == expected)
        << "pieces " << pieces.in << "/" << pieces.out;
  }
}

// Output buffers of sizes in turn: the large ones are decoded into straight,
// keeping their last 32 KiB aside, the small ones through the window, so
// matches reach back across every kind of change between the two.
TEST(InflaterCorpus, OutputSizesInTurnGiveTheSameData) {
  const Bytes data = mixedData(kMiB, 78);
  const Bytes stream = testing::zlibDeflate(data, {6, Z_DEFAULT_STRATEGY, 8, 15});
  const Inflated expected{InflateEnd::stream_end, data, stream.size()};
  const std::vector<std::size_t> outs[] = {
      {40000, 1, 32768, 4099, 262144, 31}, {32767, 32768}, {100000, 33000, 5}};
  const std::vector<std::size_t> ins[] = {{kMiB}, {3, 70000, 512}};
  for (const std::vector<std::size_t>& in : ins) {
    for (const std::vector<std::size_t>& out : outs) {
      EXPECT_TRUE(testing::inflateInPieces(stream, 15, in, out) == expected)
          << "input pieces from " << in[0] << ", outputs from " << out[0];
    }
  }
}

}  // namespace
}  // namespace qorlib::inflate
