// The streaming packer's engines against zlib's compress2: the same bytes at
// every level, however the input and the output are cut into pieces.
#include "qorlib/internal/compressor.h"

#include <algorithm>
#include <string>

#include "gtest/gtest.h"
#include "qorlib/deflate/constants.h"
#include "qorlib/testing/bytes.h"
#include "qorlib/testing/zlib_reference.h"

namespace qorlib::internal {
namespace {

using testing::Bytes;
using testing::noise;
using testing::referenceCompress;
using testing::Sample;
using testing::samples;

struct Pieces {
  const char* name;
  std::size_t input;   // bytes of input offered per step (at most)
  std::size_t output;  // bytes of output room per step
};

// Runs `compressor` over `data`, offering at most `pieces.input` new bytes
// and `pieces.output` bytes of room per step, until it reports finished.
Bytes drive(Compressor& compressor, const Bytes& data, const Pieces& pieces) {
  Bytes out;
  Bytes room(pieces.output);
  std::size_t offered = 0;  // input handed over so far
  std::size_t taken = 0;    // input consumed so far
  for (int guard = 0; guard < 10'000'000; ++guard) {
    if (taken == offered) {
      offered = std::min(data.size(), offered + pieces.input);
    }
    const std::span<const std::uint8_t> input(data.data() + taken, offered - taken);
    const Step step = compressor.run(input, room, offered == data.size());
    taken += step.consumed;
    out.insert(out.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(step.produced));
    if (step.finished) {
      EXPECT_EQ(taken, data.size()) << "finished before taking all input";
      return out;
    }
  }
  ADD_FAILURE() << "the compressor never finished";
  return out;
}

const Pieces kPieces[] = {
    {"whole", 1 << 22, 1 << 22},
    {"tiny_steps", 1, 7},
    {"block_in_byte_out", deflate::kMaxStored, 1},
    {"odd_sizes", 70001, 65536},
};

// Level 0 cuts blocks at 65535 bytes and must never write an empty last
// block after data that ends on a block boundary.
TEST(CompressorTest, StoresLikeCompress2AroundBlockBoundaries) {
  const std::size_t block = deflate::kMaxStored;
  const std::size_t sizes[] = {
      0, 1, 3, block - 1, block, block + 1, 2 * block, 2 * block + 1, 3 * block + 5};
  for (const std::size_t size : sizes) {
    const Bytes data = noise(size, static_cast<std::uint32_t>(size));
    for (const Pieces& pieces : kPieces) {
      SCOPED_TRACE(std::to_string(size) + " bytes, " + pieces.name);
      const auto compressor = makeCompressor(0);
      EXPECT_EQ(drive(*compressor, data, pieces), referenceCompress(data, 0));
    }
  }
}

TEST(CompressorTest, EveryLevelGivesCompress2sBytes) {
  for (const Sample& sample : samples()) {
    for (int level = 0; level <= 9; ++level) {
      for (const Pieces& pieces : kPieces) {
        if (sample.data.size() > 100000 && pieces.input == 1) {
          continue;  // byte by byte through zlib is slow and shows nothing new
        }
        SCOPED_TRACE(std::string(sample.name) + " level " + std::to_string(level) + ", " +
                     pieces.name);
        const auto compressor = makeCompressor(level);
        EXPECT_EQ(drive(*compressor, sample.data, pieces), referenceCompress(sample.data, level));
      }
    }
  }
}

}  // namespace
}  // namespace qorlib::internal
