/*
 * Checks the header bytes against a table, the checksum against zlib's own adler32, and the
 * trailer's byte order. The checksum is built in two ways: by feeding one sum piece after piece,
 * and by summing stretches apart and joining them in order.
 */
#include "qorlib/deflate/zlib_wrapper.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "qorlib/testing/bytes.h"
#include "qorlib/testing/zlib_reference.h"

namespace qorlib::deflate {
namespace {

TEST(ZlibWrapper, HeaderNamesTheLevelClass) {
  using Header = std::array<std::uint8_t, 2>;
  // Level 6, for example, gives 0x7880, which leaves 3 modulo 31; adding 28 makes it 0x789c.
  const std::array<Header, 10> expected = {
      Header{0x78, 0x01}, {0x78, 0x01}, {0x78, 0x5e}, {0x78, 0x5e}, {0x78, 0x5e},
      {0x78, 0x5e},       {0x78, 0x9c}, {0x78, 0xda}, {0x78, 0xda}, {0x78, 0xda}};
  for (int level = 0; level <= 9; ++level) {
    EXPECT_EQ(zlibHeader(level), expected[static_cast<std::size_t>(level)]) << level;
  }
}

TEST(ZlibWrapper, Adler32InPiecesEqualsZlibs) {
  // Long enough for the sums to be reduced many times, and all 0xff: the
  // worst case for the sums' growth between reductions.
  const std::vector<std::uint8_t> ones(100000, 0xff);
  const testing::Bytes prose = testing::prose(30000);
  for (const auto& data : {ones, prose, testing::Bytes{}}) {
    Adler32 adler;
    std::size_t at = 0;
    // Pieces grow as 1, 4, 13, 40 and so on, so the cuts fall at uneven places; empty data skips
    // the loop and keeps the initial sum of 1.
    for (std::size_t piece = 1; at < data.size(); piece = piece * 3 + 1) {
      const std::size_t n = std::min(piece, data.size() - at);
      adler.update(std::span(data).subspan(at, n));
      at += n;
    }
    EXPECT_EQ(adler.value(), ::adler32(1, data.data(), static_cast<uInt>(data.size())));
  }
}

TEST(ZlibWrapper, Adler32OfStretchesSummedApartJoinsToZlibs) {
  // Stretches longer than the modulus, empty ones, and ones after which the
  // first sum is back at 1 (65521 bytes of 0xff) or at 0 (65520 ones).
  const std::vector<std::uint8_t> ff(300000, 0xff);
  std::vector<std::uint8_t> ones_then_noise(65520, 1);
  const testing::Bytes noise = testing::noise(200000);
  ones_then_noise.insert(ones_then_noise.end(), noise.begin(), noise.end());
  struct Case {
    const std::vector<std::uint8_t>* data;
    std::vector<std::size_t> cuts;
  };
  // A cut at 0 and the repeated 70000 make empty stretches. The cut at 131041 is one short of
  // twice the modulus, so that length reduces to 65520.
  const Case cases[] = {
      {&noise, {0, 1, 5552, 70000, 70000, 199999}},
      {&noise, {131041}},
      {&ff, {65521, 131042, 131043}},
      {&ones_then_noise, {65520, 200000}},
  };
  for (const Case& c : cases) {
    const std::span<const std::uint8_t> data(*c.data);
    Adler32 joined;
    std::size_t at = 0;
    // One round more than there are cuts: the last takes the tail up to the data's end. The first
    // joins onto a fresh sum, which must leave the stretch's own sum unchanged.
    for (std::size_t i = 0; i <= c.cuts.size(); ++i) {
      const std::size_t end = i == c.cuts.size() ? data.size() : c.cuts[i];
      Adler32 stretch;
      stretch.update(data.subspan(at, end - at));
      joined.append(stretch, end - at);
      at = end;
    }
    EXPECT_EQ(joined.value(), ::adler32(1, data.data(), static_cast<uInt>(data.size())))
        << "first cut " << c.cuts.front();
  }
}

TEST(ZlibWrapper, TrailerIsBigEndian) {
  EXPECT_EQ(zlibTrailer(0x11223344), (std::array<std::uint8_t, 4>{0x11, 0x22, 0x33, 0x44}));
}

}  // namespace
}  // namespace qorlib::deflate
