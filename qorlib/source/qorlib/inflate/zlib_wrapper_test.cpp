#include "qorlib/inflate/zlib_wrapper.h"

#include <gtest/gtest.h>

namespace qorlib::inflate {
namespace {

TEST(InflateZlibWrapper, JudgesTheHeaderInZlibsOrder) {
  struct Case {
    std::uint8_t cmf;
    std::uint8_t flg;
    int window_bits;
    HeaderVerdict verdict;
  };
  const Case cases[] = {
      {0x78, 0x9C, 15, HeaderVerdict::ok},  {0x78, 0xDA, 15, HeaderVerdict::ok},
      {0x78, 0x01, 15, HeaderVerdict::ok},  {0x78, 0xBB, 15, HeaderVerdict::needs_dictionary},
      {0x78, 0x9D, 15, HeaderVerdict::bad},  // check bits
      {0x1F, 0x8B, 15, HeaderVerdict::bad},  // a gzip header fails its check bits
      {0x79, 0x18, 15, HeaderVerdict::bad},  // method 9
      {0x88, 0x98, 15, HeaderVerdict::bad},  // a 64 KiB window
      {0x88, 0x98, 0, HeaderVerdict::bad},  {0xF8, 0x00, 0, HeaderVerdict::bad},  // CINFO 15
      {0x08, 0x1D, 8, HeaderVerdict::ok},    // a 256-byte window
      {0x48, 0x0D, 0, HeaderVerdict::ok},    // 4 KiB, any allowed
      {0x48, 0x0D, 11, HeaderVerdict::bad},  // 4 KiB, 2 KiB allowed
      {0x48, 0x0D, 12, HeaderVerdict::ok},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(judgeHeader(c.cmf, c.flg, c.window_bits), c.verdict)
        << int{c.cmf} << "/" << int{c.flg} << " window " << c.window_bits;
  }
}

TEST(InflateZlibWrapper, ReadsTheTrailerMostSignificantByteFirst) {
  EXPECT_EQ(trailerChecksum(0x44332211), 0x11223344u);
}

}  // namespace
}  // namespace qorlib::inflate
