#include "qorlib/deflate/adler_blocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "qorlib/testing/bytes.h"

namespace qorlib::deflate {
namespace {

// Every form the processor runs sums as the portable one does: from sums
// just below the modulus, over noise and over all 0xff (the sums' fastest
// growth), from none to a run's worth of blocks at any alignment.
TEST(AdlerBlocks, EveryFormSumsAsThePortableOne) {
  const testing::Bytes noise = testing::noise(6000);
  const std::vector<std::uint8_t> ff(6000, 0xff);
  constexpr std::size_t kBlockCounts[] = {0, 1, 2, 7, 100, 173};
  constexpr std::size_t kOffsets[] = {0, 1, 17};
  for (const AdlerForm form : {AdlerForm::sse2, AdlerForm::avx2}) {
    if (!adlerFormRuns(form)) {
      continue;
    }
    for (const auto* data : {&noise, &ff}) {
      for (const std::size_t blocks : kBlockCounts) {
        for (const std::size_t offset : kOffsets) {
          std::uint32_t a = 65520, b = 65519;
          std::uint32_t want_a = a, want_b = b;
          addAdlerBlocks(data->data() + offset, blocks, a, b, form);
          addAdlerBlocks(data->data() + offset, blocks, want_a, want_b, AdlerForm::portable);
          EXPECT_EQ(a, want_a) << static_cast<int>(form) << " " << blocks << " " << offset;
          EXPECT_EQ(b, want_b) << static_cast<int>(form) << " " << blocks << " " << offset;
        }
      }
    }
  }
}

}  // namespace
}  // namespace qorlib::deflate
