// The engine as the tool runs it: default segments, several threads and
// several MiB of data, against zlib's compress2 byte for byte.  The other
// tests cut the data into small segments so that short data makes many
// joins; this one keeps the segment sizes that ship.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qorlib/deflate/deflater.h"
#include "qorlib/testing/bytes.h"
#include "qorlib/testing/deflate_stream.h"
#include "qorlib/testing/zlib_reference.h"

namespace qorlib::deflate {
namespace {

using testing::Bytes;

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kLength = 5 * kMiB + 4321;

// Text with a run and a short period laid across every segment boundary of
// either default size, where one segment's parse meets the next one's.
Bytes acrossBoundaries() {
  Bytes data = testing::prose(kLength);
  const Bytes period = testing::noise(300, 7);
  for (std::size_t boundary = kDefaultSegment; boundary < kLength; boundary += kDefaultSegment) {
    const bool run = boundary / kDefaultSegment % 2 == 1;
    for (std::size_t i = boundary - 20000; i < boundary + 20000; ++i) {
      data[i] = run ? std::uint8_t{'q'} : period[i % period.size()];
    }
  }
  return data;
}

// Binary: noise with runs and repeats of its own earlier stretches.
Bytes binary() {
  Bytes data = testing::noise(kLength, 99);
  for (std::size_t at = 4096; at + 70000 < data.size(); at += 300000) {
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at - 4096), 30000,
                data.begin() + static_cast<std::ptrdiff_t>(at));
    std::fill_n(data.begin() + static_cast<std::ptrdiff_t>(at + 30000), 40000, std::uint8_t{0});
  }
  return data;
}

TEST(DeflaterAsShipped, DefaultSegmentsOnTwoToFourThreadsEqualCompress2) {
  const std::pair<std::string, Bytes> kinds[] = {
      {"text", testing::prose(kLength)},
      {"binary", binary()},
      {"across segment boundaries", acrossBoundaries()},
  };
  for (const auto& [name, data] : kinds) {
    for (const int level : {3, 6}) {
      const Bytes expected = testing::referenceCompress(data, level);
      for (const unsigned threads : {2u, 3u, 4u}) {
        EXPECT_TRUE(testing::deflateWhole(data, level, threads) == expected)
            << name << " at level " << level << " on " << threads << " threads";
      }
    }
  }
}

}  // namespace
}  // namespace qorlib::deflate
