#include "qorlib/inflate/chunked_inflater.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>

#include "qorlib/testing/block_walk.h"

namespace qorlib::inflate {
namespace {

using testing::Bytes;
using testing::InflateResult;
using testing::zlibInflate;

int zlibCodeOf(Status status) {
  switch (status) {
    case Status::end:
      return Z_STREAM_END;
    case Status::data_error:
      return Z_DATA_ERROR;
    case Status::need_dict:
      return Z_NEED_DICT;
    case Status::more:
      break;
  }
  return Z_BUF_ERROR;
}

// The chunked inflater over `stream`, read `read_piece` bytes at a time.
InflateResult chunkedInflate(const Bytes& stream, unsigned threads, ChunkSizes sizes,
                             std::size_t read_piece = 1 << 16) {
  std::size_t offered = 0;
  const StreamReader read = [&](std::span<std::uint8_t> buffer) {
    const std::size_t n = std::min({buffer.size(), read_piece, stream.size() - offered});
    std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(offered), n, buffer.begin());
    offered += n;
    return n;
  };
  InflateResult result;
  const DataWriter write = [&](std::span<const std::uint8_t> piece) {
    result.data.insert(result.data.end(), piece.begin(), piece.end());
  };
  const ChunkedOutcome outcome = inflateOnThreads(read, write, threads, sizes);
  EXPECT_EQ(outcome.produced, result.data.size());
  result.code = zlibCodeOf(outcome.status);
  return result;
}

// Chunks small enough that the test streams make dozens of them, and so
// many joins, chunks without a block start, and blocks across chunks; and
// an output room that a chunk of repeats overflows.
constexpr ChunkSizes kSizes[] = {
    {600, 1 << 20}, {2500, 1 << 20}, {9000, 20000}, {1 << 20, 8 << 20}};

TEST(ChunkedInflater, GivesZlibsDataOnAnyThreadsAndChunks) {
  for (const auto& p : testing::chunkingStreams()) {
    const InflateResult expected = zlibInflate(p.stream);
    ASSERT_EQ(expected, (InflateResult{p.data, Z_STREAM_END})) << p.name;
    for (const ChunkSizes sizes : kSizes) {
      for (unsigned threads = 1; threads <= 4; ++threads) {
        SCOPED_TRACE(p.name + " chunk " + std::to_string(sizes.input) + " threads " +
                     std::to_string(threads));
        EXPECT_EQ(chunkedInflate(p.stream, threads, sizes), expected);
      }
    }
  }
}

// Reads of odd sizes, smaller than a chunk, fill each chunk the same.
TEST(ChunkedInflater, TakesTheStreamInPiecesOfAnySize) {
  const testing::BlockyStream p = testing::blockyStreams()[0];
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1000}}) {
    EXPECT_EQ(chunkedInflate(p.stream, 3, {2500, 1 << 20}, piece),
              (InflateResult{p.data, Z_STREAM_END}))
        << piece;
  }
}

// A stream cut, damaged or followed by other bytes ends as zlib's does,
// after the same data: the error wherever it lies among the chunks.
TEST(ChunkedInflater, EndsDamagedStreamsAsZlibDoes) {
  const auto streams = testing::blockyStreams();
  for (const auto& p : {streams[0], streams[5], streams[8]}) {
    const std::size_t size = p.stream.size();
    std::vector<std::pair<std::string, Bytes>> cases;
    for (const std::size_t keep :
         {std::size_t{1}, std::size_t{2}, size / 3, size - 5, size - 4, size - 1}) {
      cases.emplace_back("cut to " + std::to_string(keep), testing::cut(p.stream, keep));
    }
    for (const std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{40}, size / 4,
                                 size / 2, size - 100, size - 2}) {
      Bytes damaged = p.stream;
      damaged[at] ^= 0x5A;
      cases.emplace_back("damaged at " + std::to_string(at), damaged);
    }
    cases.emplace_back("bytes after the end", testing::concat(p.stream, Bytes(100, 0x11)));
    cases.emplace_back("dictionary asked",
                       testing::concat(Bytes{0x78, 0xBB, 0, 0, 0, 1}, p.stream));
    for (const auto& [name, stream] : cases) {
      const InflateResult expected = zlibInflate(stream);
      for (const unsigned threads : {1u, 2u, 4u}) {
        SCOPED_TRACE(p.name + " " + name + " threads " + std::to_string(threads));
        EXPECT_EQ(chunkedInflate(stream, threads, {700, 1 << 20}), expected);
      }
    }
  }
}

// Random damage of every kind in every part of the stream.
TEST(ChunkedInflater, MatchesZlibOnRandomDamage) {
  const auto streams = testing::blockyStreams();
  std::mt19937 random(2024);
  for (int round = 0; round < 300; ++round) {
    const testing::BlockyStream& p = streams[static_cast<std::size_t>(round) % streams.size()];
    Bytes stream = p.stream;
    const int changes = 1 + static_cast<int>(random() % 4);
    for (int n = 0; n < changes; ++n) {
      const std::size_t at = random() % stream.size();
      switch (random() % 3) {
        case 0:
          stream[at] ^= static_cast<std::uint8_t>(1u << (random() % 8));
          break;
        case 1:
          stream[at] = static_cast<std::uint8_t>(random());
          break;
        default:
          stream.resize(std::max<std::size_t>(at, 1));
          break;
      }
    }
    const unsigned threads = 2 + static_cast<unsigned>(random() % 3);
    const ChunkSizes sizes{300 + random() % 3000, 1 << 20};
    SCOPED_TRACE(p.name + " round " + std::to_string(round));
    EXPECT_EQ(chunkedInflate(stream, threads, sizes), zlibInflate(stream));
  }
}

// A thread for every two chunks of the stream, and no more than keep the
// memory within the packer's budget.
TEST(ChunkedInflater, TakesTheThreadsTheStreamAndTheBudgetAllow) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  struct Case {
    unsigned threads;
    std::uint64_t length;
    unsigned usable;
  };
  for (const Case c : {Case{4, 8 * kMiB, 4}, Case{4, 8 * kMiB - 1, 3}, Case{2, 4 * kMiB - 1, 1},
                       Case{1, 64 * kMiB, 1}, Case{0, 64 * kMiB, 1}, Case{64, 4096 * kMiB, 8}}) {
    EXPECT_EQ(usableThreads(c.threads, c.length), c.usable) << c.threads << " " << c.length;
  }
  EXPECT_LE(bytesFor(8), std::size_t{256} << 20);
  EXPECT_GT(bytesFor(9), std::size_t{256} << 20);
}

// What the writer throws reaches the caller, the threads stopped.
TEST(ChunkedInflater, PassesOnWhatTheWriterThrows) {
  const testing::BlockyStream p = testing::blockyStreams()[0];
  std::size_t offered = 0;
  const StreamReader read = [&](std::span<std::uint8_t> buffer) {
    const std::size_t n = std::min(buffer.size(), p.stream.size() - offered);
    std::copy_n(p.stream.begin() + static_cast<std::ptrdiff_t>(offered), n, buffer.begin());
    offered += n;
    return n;
  };
  std::size_t written = 0;
  const DataWriter write = [&](std::span<const std::uint8_t> piece) {
    written += piece.size();
    if (written > 50000) {
      throw std::runtime_error("sink full");
    }
  };
  EXPECT_THROW(inflateOnThreads(read, write, 3, {1000, 1 << 20}), std::runtime_error);
}

}  // namespace
}  // namespace qorlib::inflate
