/*
 * Adds whole 32-byte blocks to the two Adler-32 sums without reducing them. addAdlerBlocks
 * dispatches to a byte loop or to an SSE2 or AVX2 loop. The vector loops keep three totals in
 * 32-bit lanes, fold each with sumOfLanes and leave it to addGathered to bring them into a and b.
 * bestAdlerForm picks the default form from what adlerFormRuns reports.
 */
#include "qorlib/deflate/adler_blocks.h"

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#define QORLIB_HAVE_X86_ADLER 1
#include <immintrin.h>
#endif

namespace qorlib::deflate {

namespace {

// Over a block, `a` grows by the bytes' sum, and `b` by kAdlerBlock times
// `a` as the block began, plus each byte as many times as sums of `a` after
// it are added: kAdlerBlock times the first, once the last.  The vector
// forms gather, per lane, the bytes' sums, those sums as each block began
// (added up), and the bytes weighted within their block.
void addPortable(const std::uint8_t* p, std::size_t blocks, std::uint32_t& a, std::uint32_t& b) {
  for (std::size_t i = 0; i < blocks * kAdlerBlock; ++i) {
    a += p[i];
    b += a;
  }
}

#ifdef QORLIB_HAVE_X86_ADLER
// Adds the upper half to the lower, then neighbour to neighbour: lanes 1, 2, 3, 4 become 4, 6, 4,
// 6 and then 10 in each, of which the lowest is returned.
std::uint32_t sumOfLanes(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
}

void addGathered(std::size_t blocks, std::uint32_t sums, std::uint32_t earlier,
                 std::uint32_t weighted, std::uint32_t& a, std::uint32_t& b) {
  // b must come first, as it needs a from before the run. For two blocks of all ones from a = 1
  // and b = 0, sums is 64, earlier 32 and weighted 2 * 528, so b becomes 64 + 1024 + 1056 = 2144
  // and a becomes 65.
  b += static_cast<std::uint32_t>(blocks * kAdlerBlock) * a +
       static_cast<std::uint32_t>(kAdlerBlock) * earlier + weighted;
  a += sums;
}

void addSse2(const std::uint8_t* p, std::size_t blocks, std::uint32_t& a, std::uint32_t& b) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i weights[4] = {_mm_setr_epi16(32, 31, 30, 29, 28, 27, 26, 25),
                              _mm_setr_epi16(24, 23, 22, 21, 20, 19, 18, 17),
                              _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9),
                              _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1)};
  __m128i sums = zero;
  __m128i earlier = zero;
  __m128i weighted = zero;
  for (std::size_t k = 0; k < blocks; ++k, p += kAdlerBlock) {
    const __m128i front = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i back = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    // Taken before this block's bytes join sums: their own share in b is already counted by the
    // weights.
    earlier = _mm_add_epi32(earlier, sums);
    // The sum of absolute differences from zero is a plain sum of eight bytes, left in the low
    // part of each 64-bit half, so the 32-bit additions lose nothing.
    sums = _mm_add_epi32(sums, _mm_add_epi32(_mm_sad_epu8(front, zero), _mm_sad_epu8(back, zero)));
    // Bytes are widened to 16 bits for madd, which multiplies by the weights and adds neighbouring
    // products into 32-bit lanes.
    weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(front, zero), weights[0]));
    weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(front, zero), weights[1]));
    weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(back, zero), weights[2]));
    weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(back, zero), weights[3]));
  }
  addGathered(blocks, sumOfLanes(sums), sumOfLanes(earlier), sumOfLanes(weighted), a, b);
}

// One block a load: the bytes times their weights in pairs (at most
// 2 * 255 * 32, within 16 bits), then in fours.
[[gnu::target("avx2")]] std::uint32_t sumOfLanes(__m256i v) {
  return sumOfLanes(_mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}

[[gnu::target("avx2")]] void addAvx2(const std::uint8_t* p, std::size_t blocks, std::uint32_t& a,
                                     std::uint32_t& b) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i weights =
      _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14,
                       13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
  __m256i sums = zero;
  __m256i earlier = zero;
  __m256i weighted = zero;
  for (std::size_t k = 0; k < blocks; ++k, p += kAdlerBlock) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    earlier = _mm256_add_epi32(earlier, sums);
    sums = _mm256_add_epi32(sums, _mm256_sad_epu8(bytes, zero));
    // maddubs reads its first operand as unsigned and its second as signed, so the bytes must come
    // first; the weights fit either way. madd with ones then only widens the pair sums to 32 bits.
    weighted =
        _mm256_add_epi32(weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(bytes, weights), ones));
  }
  addGathered(blocks, sumOfLanes(sums), sumOfLanes(earlier), sumOfLanes(weighted), a, b);
}
#endif

}  // namespace

bool adlerFormRuns(AdlerForm form) {
  switch (form) {
    case AdlerForm::portable:
      return true;
#ifdef QORLIB_HAVE_X86_ADLER
    case AdlerForm::sse2:
      return __builtin_cpu_supports("sse2") != 0;
    case AdlerForm::avx2:
      return __builtin_cpu_supports("avx2") != 0;
#endif
    // A vector form that is not compiled in lands here and is reported as not running.
    default:
      return false;
  }
}

AdlerForm bestAdlerForm() {
  // Tried from widest to narrowest; the static keeps the answer, so the processor is asked only on
  // the first call.
  static const AdlerForm best = adlerFormRuns(AdlerForm::avx2)   ? AdlerForm::avx2
                                : adlerFormRuns(AdlerForm::sse2) ? AdlerForm::sse2
                                                                 : AdlerForm::portable;
  return best;
}

void addAdlerBlocks(const std::uint8_t* p, std::size_t blocks, std::uint32_t& a, std::uint32_t& b,
                    AdlerForm form) {
  switch (form) {
#ifdef QORLIB_HAVE_X86_ADLER
    case AdlerForm::avx2:
      return addAvx2(p, blocks, a, b);
    case AdlerForm::sse2:
      return addSse2(p, blocks, a, b);
#endif
    default:
      return addPortable(p, blocks, a, b);
  }
}

}  // namespace qorlib::deflate
