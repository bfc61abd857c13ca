// The vector forms of the engine's loops against the portable ones.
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

using AdlerBlocks = void (*)(const std::uint8_t*, std::size_t, std::uint32_t&, std::uint32_t&);

struct AdlerForm {
  const char* name;
  AdlerBlocks add;
};

// The vector forms of summing that this build and processor run.
std::vector<AdlerForm> vectorAdlerForms() {
  std::vector<AdlerForm> forms;
  if constexpr (kHasSse2Loops) {
    forms.push_back({"SSE2", addAdlerBlocksSse2});
  }
  if constexpr (kHasAvx2Loops) {
    if (processorRunsAvx2()) {
      forms.push_back({"AVX2", addAdlerBlocksAvx2});
    }
  }
  return forms;
}

TEST(VectorLoops, SumsAdlerBlocksAsThePortableForm) {
  const std::vector<AdlerForm> forms = vectorAdlerForms();
  if (forms.empty()) {
    GTEST_SKIP() << "no vector form here";
  }
  // The most blocks a caller sums between reductions, of the largest bytes
  // and of noise, from sums near the modulus.
  constexpr std::size_t kBlocks = 5552 / kAdlerBlock;
  for (const AdlerForm& form : forms) {
    for (const testing::Bytes& data :
         {testing::Bytes(kBlocks * kAdlerBlock, 0xff), testing::noise(kBlocks * kAdlerBlock, 5)}) {
      for (const std::size_t blocks : {std::size_t{1}, std::size_t{2}, std::size_t{7}, kBlocks}) {
        std::uint32_t a_portable = 65520, b_portable = 65520;
        std::uint32_t a_vector = 65520, b_vector = 65520;
        addAdlerBlocksPortable(data.data(), blocks, a_portable, b_portable);
        form.add(data.data(), blocks, a_vector, b_vector);
        EXPECT_EQ(a_vector, a_portable) << form.name << ", " << blocks << " blocks";
        EXPECT_EQ(b_vector, b_portable) << form.name << ", " << blocks << " blocks";
      }
    }
  }
}

// Runs of bytes with a symbol above 255 (of 256, the smallest, or 0xFFFF)
// at every place of a run or none: both forms narrow as far as the first
// such run and write the same bytes.
TEST(VectorLoops, NarrowsByteRunsAsThePortableForm) {
  if constexpr (!kHasSse2Loops) {
    GTEST_SKIP() << "no SSE2 form here";
  } else {
    constexpr std::size_t kRuns = 6;
    const testing::Bytes noise = testing::noise(kRuns * kByteRun, 3);
    for (const std::uint16_t wide : {std::uint16_t{256}, std::uint16_t{0xFFFF}}) {
      for (std::size_t at = 0; at <= kRuns * kByteRun; ++at) {
        std::vector<std::uint16_t> symbols(noise.begin(), noise.end());
        if (at < symbols.size()) {
          symbols[at] = wide;
        }
        std::vector<std::uint8_t> portable(symbols.size());
        std::vector<std::uint8_t> sse2(symbols.size());
        const std::size_t narrowed = narrowByteRunsPortable(symbols.data(), kRuns, portable.data());
        EXPECT_EQ(narrowed, at / kByteRun * kByteRun) << "wide symbol at " << at;
        EXPECT_EQ(narrowByteRunsSse2(symbols.data(), kRuns, sse2.data()), narrowed);
        EXPECT_EQ(sse2, portable) << "wide symbol at " << at;
      }
    }
  }
}

}  // namespace
}  // namespace qorlib::deflate
