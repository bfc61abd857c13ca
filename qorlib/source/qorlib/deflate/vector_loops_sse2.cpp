// Built where the compiler targets SSE2; elsewhere the engine runs the
// portable forms only, and these are never called.
#include "qorlib/deflate/vector_loops.h"

#if defined(__SSE2__)

#include <emmintrin.h>

#include "qorlib/deflate/constants.h"

namespace qorlib::deflate {

namespace {

std::uint32_t sumOfLanes(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
}

}  // namespace

// One saturating subtraction moves eight entries down and empties those
// that fall off; the compiler's own vectorizing of the portable loop takes
// three instructions for it.
void slideChainsSse2(const std::uint16_t* from, std::uint16_t* to, std::size_t size) {
  static_assert(kChainStep == 16, "two vectors of eight entries a step");
  const __m128i slide = _mm_set1_epi16(static_cast<short>(kWindowSize));
  for (std::size_t i = 0; i < size; i += kChainStep) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_subs_epu16(low, slide));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i + 8), _mm_subs_epu16(high, slide));
  }
}

void addAdlerBlocksSse2(const std::uint8_t* p, std::size_t blocks, std::uint32_t& a,
                        std::uint32_t& b) {
  static_assert(kAdlerBlock == 32, "two vectors of sixteen bytes a block, weighted 32 to 1");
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

// A run is all bytes where every symbol's high byte is zero; then one
// saturating pack writes it.
std::size_t narrowByteRunsSse2(const std::uint16_t* symbols, std::size_t runs, std::uint8_t* to) {
  static_assert(kByteRun == 8, "one vector of eight symbols a run");
  const __m128i zero = _mm_setzero_si128();
  std::size_t n = 0;
  for (; runs != 0; --runs, n += kByteRun) {
    const __m128i run = _mm_loadu_si128(reinterpret_cast<const __m128i*>(symbols + n));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_srli_epi16(run, 8), zero)) != 0xFFFF) {
      break;
    }
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to + n), _mm_packus_epi16(run, run));
  }
  return n;
}

}  // namespace qorlib::deflate

#endif  // defined(__SSE2__)
