// The inner step of the Adler-32 sums: whole blocks of 32 bytes at a time,
// in a portable form and, on x86-64, in SSE2 and AVX2 forms; the best form
// the processor runs is chosen once, at run time.
#ifndef QORLIB_DEFLATE_ADLER_BLOCKS_H_
#define QORLIB_DEFLATE_ADLER_BLOCKS_H_

#include <cstddef>
#include <cstdint>

namespace qorlib::deflate {

inline constexpr std::size_t kAdlerBlock = 32;

enum class AdlerForm { portable, sse2, avx2 };
bool adlerFormRuns(AdlerForm form);
AdlerForm bestAdlerForm();

// Adds `blocks` blocks of kAdlerBlock bytes from `p` to the sums `a` and
// `b`, unreduced: the caller keeps them within 32 bits (a run of at most
// 5552 bytes from sums below the modulus).  `form` must run here.
void addAdlerBlocks(const std::uint8_t* p, std::size_t blocks, std::uint32_t& a, std::uint32_t& b,
                    AdlerForm form = bestAdlerForm());

}  // namespace qorlib::deflate

#endif  // QORLIB_DEFLATE_ADLER_BLOCKS_H_
