#include "qorlib/deflate/zlib_wrapper.h"

#include <algorithm>

#include "qorlib/deflate/constants.h"

namespace qorlib::deflate {

namespace {

constexpr std::uint32_t kAdlerModulus = 65521;
// The most bytes that can be summed before the second sum may pass 32 bits.
constexpr std::size_t kAdlerRun = 5552;
constexpr unsigned kMethodDeflate = 8;

}  // namespace

std::array<std::uint8_t, kZlibHeaderSize> zlibHeader(int level) {
  // The level field only tells which class of effort made the stream.
  const unsigned level_class = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  unsigned header = (kMethodDeflate | (kWindowBits - 8) << 4) << 8 | level_class << 6;
  header += 31 - header % 31;  // the check bits make the header a multiple of 31
  return {static_cast<std::uint8_t>(header >> 8), static_cast<std::uint8_t>(header)};
}

void Adler32::update(std::span<const std::uint8_t> data) {
  std::uint32_t a = a_, b = b_;
  while (!data.empty()) {
    const std::size_t run = std::min(data.size(), kAdlerRun);
    const std::uint8_t* p = data.data();
    std::size_t n = run;
    // Sixteen bytes a round, unrolled, so that the loop's own work is small
    // beside the sums'.
    for (; n >= 16; n -= 16, p += 16) {
      for (unsigned i = 0; i < 16; ++i) {
        a += p[i];
        b += a;
      }
    }
    for (; n != 0; --n, ++p) {
      a += *p;
      b += a;
    }
    a %= kAdlerModulus;
    b %= kAdlerModulus;
    data = data.subspan(run);
  }
  a_ = a;
  b_ = b;
}

std::array<std::uint8_t, kZlibTrailerSize> zlibTrailer(std::uint32_t adler) {
  return {static_cast<std::uint8_t>(adler >> 24), static_cast<std::uint8_t>(adler >> 16),
          static_cast<std::uint8_t>(adler >> 8), static_cast<std::uint8_t>(adler)};
}

}  // namespace qorlib::deflate
