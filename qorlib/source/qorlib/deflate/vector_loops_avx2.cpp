// Built for x86-64 compilers that take a function's target as an attribute:
// the engine calls these only where the processor runs AVX2.
#include "qorlib/deflate/vector_loops.h"

#if QORLIB_AVX2_LOOPS

#include <immintrin.h>

namespace qorlib::deflate {

namespace {

__attribute__((target("avx2"))) std::uint32_t sumOfLanes(__m256i v) {
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(s));
}

__attribute__((target("avx2"))) __m256i load(const std::uint8_t* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// A block's bytes, each times its weight, summed in eight lanes.
__attribute__((target("avx2"))) __m256i weigh(__m256i bytes) {
  const __m256i weights =
      _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14,
                       13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
  return _mm256_madd_epi16(_mm256_maddubs_epi16(bytes, weights), _mm256_set1_epi16(1));
}

}  // namespace

bool processorRunsAvx2() {
  static const bool runs = __builtin_cpu_supports("avx2") != 0;
  return runs;
}

// A block is one vector.  Multiplying its bytes by their weights (32 to 1)
// and adding neighbours takes one instruction, and a second adds those in
// fours; a pair of weighted bytes stays within 16 bits (255 * (32 + 31)).
// Blocks go in pairs, so that the loop's own steps and the sum of the sums
// are shared by two: the second block begins with the first's bytes added.
__attribute__((target("avx2"))) void addAdlerBlocksAvx2(const std::uint8_t* p, std::size_t blocks,
                                                        std::uint32_t& a, std::uint32_t& b) {
  static_assert(kAdlerBlock == 32, "one vector of 32 bytes a block, weighted 32 to 1");
  const __m256i zero = _mm256_setzero_si256();
  __m256i sums = zero;      // the blocks' byte sums so far
  __m256i earlier = zero;   // the sums as each block began, added up
  __m256i weighted = zero;  // the bytes, weighted within their block
  const std::uint8_t* const pairs_end = p + blocks / 2 * 2 * kAdlerBlock;
  for (; p != pairs_end; p += 2 * kAdlerBlock) {
    const __m256i first = load(p);
    const __m256i second = load(p + kAdlerBlock);
    const __m256i first_sum = _mm256_sad_epu8(first, zero);
    earlier = _mm256_add_epi32(earlier, _mm256_add_epi32(_mm256_slli_epi32(sums, 1), first_sum));
    sums = _mm256_add_epi32(sums, _mm256_add_epi32(first_sum, _mm256_sad_epu8(second, zero)));
    weighted = _mm256_add_epi32(weighted, _mm256_add_epi32(weigh(first), weigh(second)));
  }
  if (blocks % 2 != 0) {
    const __m256i last = load(p);
    earlier = _mm256_add_epi32(earlier, sums);
    sums = _mm256_add_epi32(sums, _mm256_sad_epu8(last, zero));
    weighted = _mm256_add_epi32(weighted, weigh(last));
  }
  b += static_cast<std::uint32_t>(blocks * kAdlerBlock) * a +
       static_cast<std::uint32_t>(kAdlerBlock) * sumOfLanes(earlier) + sumOfLanes(weighted);
  a += sumOfLanes(sums);
}

}  // namespace qorlib::deflate

#endif  // QORLIB_AVX2_LOOPS
