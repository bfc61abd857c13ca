#include "qorlib/deflate/zlib_wrapper.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "qorlib/deflate/constants.h"

namespace qorlib::deflate {

namespace {

constexpr std::uint32_t kAdlerModulus = 65521;
// The most bytes that can be summed before the second sum may pass 32 bits.
constexpr std::size_t kAdlerRun = 5552;
constexpr unsigned kMethodDeflate = 8;
constexpr std::size_t kAdlerBlock = 32;

// Adds `blocks` blocks of kAdlerBlock bytes to the sums, which must not pass
// 32 bits on the way (a run's worth of bytes at most).  Over a block, `a`
// grows by the bytes' sum, and `b` by kAdlerBlock times `a` as the block
// began, plus each byte as many times as sums of `a` after it are added:
// kAdlerBlock times the first, once the last.
#if defined(__SSE2__)
std::uint32_t sumOfLanes(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
}

void addBlocks(const std::uint8_t* p, std::size_t blocks, std::uint32_t& a, std::uint32_t& b) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i weights[4] = {_mm_setr_epi16(32, 31, 30, 29, 28, 27, 26, 25),
                              _mm_setr_epi16(24, 23, 22, 21, 20, 19, 18, 17),
                              _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9),
                              _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1)};
  __m128i sums = zero;      // the blocks' byte sums so far
  __m128i earlier = zero;   // the sums as each block began, added up
  __m128i weighted = zero;  // the bytes, weighted within their block
  for (std::size_t k = 0; k < blocks; ++k, p += kAdlerBlock) {
    const __m128i front = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i back = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    earlier = _mm_add_epi32(earlier, sums);
    sums = _mm_add_epi32(sums, _mm_add_epi32(_mm_sad_epu8(front, zero), _mm_sad_epu8(back, zero)));
    weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(front, zero), weights[0]));
    weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(front, zero), weights[1]));
    weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(back, zero), weights[2]));
    weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(back, zero), weights[3]));
  }
  b += static_cast<std::uint32_t>(blocks * kAdlerBlock) * a +
       static_cast<std::uint32_t>(kAdlerBlock) * sumOfLanes(earlier) + sumOfLanes(weighted);
  a += sumOfLanes(sums);
}
#else
void addBlocks(const std::uint8_t* p, std::size_t blocks, std::uint32_t& a, std::uint32_t& b) {
  for (std::size_t i = 0; i < blocks * kAdlerBlock; ++i) {
    a += p[i];
    b += a;
  }
}
#endif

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
    const std::size_t blocks = run / kAdlerBlock;
    addBlocks(p, blocks, a, b);
    p += blocks * kAdlerBlock;
    std::size_t n = run - blocks * kAdlerBlock;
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

// The first sum starts at 1, so the two first sums together hold that 1
// twice.  Each of the rest's bytes added the first sum reached before it to
// the second sum: here the first sum grew by this data's bytes, which adds
// their sum (a - 1) once for each of the rest's bytes.
void Adler32::append(const Adler32& rest, std::uint64_t rest_length) {
  const std::uint64_t m = kAdlerModulus;
  const std::uint64_t shift = (rest_length % m) * ((a_ + m - 1) % m) % m;
  a_ = static_cast<std::uint32_t>((a_ + rest.a_ + m - 1) % m);
  b_ = static_cast<std::uint32_t>((b_ + rest.b_ + shift) % m);
}

std::array<std::uint8_t, kZlibTrailerSize> zlibTrailer(std::uint32_t adler) {
  return {static_cast<std::uint8_t>(adler >> 24), static_cast<std::uint8_t>(adler >> 16),
          static_cast<std::uint8_t>(adler >> 8), static_cast<std::uint8_t>(adler)};
}

}  // namespace qorlib::deflate
