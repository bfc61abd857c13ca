/*
 * Checks the two bytes that open a zlib stream by arithmetic alone, stopping at the first failure.
 */
#include "qorlib/inflate/zlib_wrapper.h"

namespace qorlib::inflate {

namespace {

constexpr unsigned kDeflateMethod = deflate::kMethodDeflate;
constexpr unsigned kDictionaryFlag = 0x20;

}  // namespace

HeaderVerdict judgeHeader(std::uint8_t cmf, std::uint8_t flg, int window_bits) {
  if ((cmf * 256u + flg) % 31 != 0) {
    return HeaderVerdict::bad;
  }
  if ((cmf & 0x0F) != kDeflateMethod) {
    return HeaderVerdict::bad;
  }
  // A cmf of 0x78 gives 7 + 8 = 15; 0x88 gives 16, refused even when window_bits is 0.
  const int header_window_bits = (cmf >> 4) + kSmallestWindowBits;
  const int allowed = window_bits == 0 ? kLargestWindowBits : window_bits;
  if (header_window_bits > kLargestWindowBits || header_window_bits > allowed) {
    return HeaderVerdict::bad;
  }
  return (flg & kDictionaryFlag) != 0 ? HeaderVerdict::needs_dictionary : HeaderVerdict::ok;
}

}  // namespace qorlib::inflate
