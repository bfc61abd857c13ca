// The SSE2 forms of the engine's vector loops against the portable ones.
#include "qorlib/deflate/vector_loops.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "qorlib/deflate/constants.h"
#include "qorlib/testing/bytes.h"

namespace qorlib::deflate {
namespace {

// Chain entries on both sides of a slide and at its edges.
std::vector<std::uint16_t> chainEntries() {
  std::vector<std::uint16_t> entries = {
      0, 1, kWindowSize - 1, kWindowSize, kWindowSize + 1, 2 * kWindowSize - 1};
  const testing::Bytes noise = testing::noise(std::size_t{2} * 4096, 11);
  for (std::size_t i = 0; i + 1 < noise.size(); i += 2) {
    entries.push_back(static_cast<std::uint16_t>(noise[i] | noise[i + 1] << 8));
  }
  entries.resize(entries.size() / kChainStep * kChainStep);
  return entries;
}

TEST(VectorLoops, SlidesChainsAsThePortableForm) {
  if constexpr (!kHasSse2Loops) {
    GTEST_SKIP() << "no SSE2 form here";
  } else {
    const std::vector<std::uint16_t> entries = chainEntries();
    std::vector<std::uint16_t> portable(entries.size());
    std::vector<std::uint16_t> sse2(entries.size());
    slideChainsPortable(entries.data(), portable.data(), entries.size());
    slideChainsSse2(entries.data(), sse2.data(), entries.size());
    EXPECT_EQ(sse2, portable);
    // In place, as the hash heads slide.
    std::vector<std::uint16_t> in_place = entries;
    slideChainsSse2(in_place.data(), in_place.data(), in_place.size());
    EXPECT_EQ(in_place, portable);
  }
}

TEST(VectorLoops, SumsAdlerBlocksAsThePortableForm) {
  if constexpr (!kHasSse2Loops) {
    GTEST_SKIP() << "no SSE2 form here";
  } else {
    // The most blocks a caller sums between reductions, of the largest
    // bytes and of noise, from sums near the modulus.
    constexpr std::size_t kBlocks = 5552 / kAdlerBlock;
    for (const testing::Bytes& data :
         {testing::Bytes(kBlocks * kAdlerBlock, 0xff), testing::noise(kBlocks * kAdlerBlock, 5)}) {
      for (const std::size_t blocks : {std::size_t{1}, std::size_t{7}, kBlocks}) {
        std::uint32_t a_portable = 65520, b_portable = 65520;
        std::uint32_t a_sse2 = 65520, b_sse2 = 65520;
        addAdlerBlocksPortable(data.data(), blocks, a_portable, b_portable);
        addAdlerBlocksSse2(data.data(), blocks, a_sse2, b_sse2);
        EXPECT_EQ(a_sse2, a_portable) << blocks;
        EXPECT_EQ(b_sse2, b_portable) << blocks;
      }
    }
  }
}

}  // namespace
}  // namespace qorlib::deflate
