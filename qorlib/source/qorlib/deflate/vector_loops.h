// The engines' loops that have a form for vector instructions: moving the
// hash chains down at a slide, summing bytes for Adler-32, and narrowing the
// inflater's 16-bit symbols back to bytes.  Each has a
// portable form and, where the compiler targets SSE2 (every x86-64), an SSE2
// one; summing has an AVX2 one too, for the processors that run it, asked
// at run time.  The engine runs the form picked here, and the tests hold
// the forms to each other.
#ifndef QORLIB_DEFLATE_VECTOR_LOOPS_H_
#define QORLIB_DEFLATE_VECTOR_LOOPS_H_

#include <cstddef>
#include <cstdint>

namespace qorlib::deflate {

// Chain entries go through the SSE2 form this many at a time.
inline constexpr std::size_t kChainStep = 16;
// Bytes go through the SSE2 sums this many at a time.
inline constexpr std::size_t kAdlerBlock = 32;
// Symbols are narrowed to bytes in runs of this many.
inline constexpr std::size_t kByteRun = 8;

#if defined(__SSE2__)
inline constexpr bool kHasSse2Loops = true;
#else
inline constexpr bool kHasSse2Loops = false;
#endif

// Whether the AVX2 forms are built: they need x86-64 and a compiler that
// takes a function's target as an attribute.
#if defined(__x86_64__) && defined(__GNUC__)
#define QORLIB_AVX2_LOOPS 1
#else
#define QORLIB_AVX2_LOOPS 0
#endif
inline constexpr bool kHasAvx2Loops = QORLIB_AVX2_LOOPS != 0;

// Writes to `to` the `size` chain entries of `from` (which may be `to`)
// moved down by a slide of kWindowSize: entries that fall off become 0, the
// empty chain.  `size` is a multiple of kChainStep.
void slideChainsPortable(const std::uint16_t* from, std::uint16_t* to, std::size_t size);
void slideChainsSse2(const std::uint16_t* from, std::uint16_t* to, std::size_t size);

// Adds `blocks` blocks of kAdlerBlock bytes from `p` to Adler-32's sums `a`
// and `b`, which must not pass 32 bits on the way (the caller reduces them
// often enough).  Over a block, `a` grows by the bytes' sum, and `b` by
// kAdlerBlock times `a` as the block began, plus each byte as many times as
// sums of `a` after it are added: kAdlerBlock times the first, once the last.
void addAdlerBlocksPortable(const std::uint8_t* p, std::size_t blocks, std::uint32_t& a,
                            std::uint32_t& b);
void addAdlerBlocksSse2(const std::uint8_t* p, std::size_t blocks, std::uint32_t& a,
                        std::uint32_t& b);
void addAdlerBlocksAvx2(const std::uint8_t* p, std::size_t blocks, std::uint32_t& a,
                        std::uint32_t& b);

// Writes to `to` as bytes the 16-bit `symbols`, up to `runs` runs of
// kByteRun, while a run holds bytes only (every symbol below 256); returns
// how many symbols it wrote, a multiple of kByteRun.
std::size_t narrowByteRunsPortable(const std::uint16_t* symbols, std::size_t runs,
                                   std::uint8_t* to);
std::size_t narrowByteRunsSse2(const std::uint16_t* symbols, std::size_t runs, std::uint8_t* to);

// Whether this processor runs the AVX2 forms; asked once.  Only where they
// are built.
bool processorRunsAvx2();

// The forms the engine runs.
inline void slideChains(const std::uint16_t* from, std::uint16_t* to, std::size_t size) {
  if constexpr (kHasSse2Loops) {
    slideChainsSse2(from, to, size);
  } else {
    slideChainsPortable(from, to, size);
  }
}
inline std::size_t narrowByteRuns(const std::uint16_t* symbols, std::size_t runs,
                                  std::uint8_t* to) {
  if constexpr (kHasSse2Loops) {
    return narrowByteRunsSse2(symbols, runs, to);
  } else {
    return narrowByteRunsPortable(symbols, runs, to);
  }
}
inline void addAdlerBlocks(const std::uint8_t* p, std::size_t blocks, std::uint32_t& a,
                           std::uint32_t& b) {
  if constexpr (kHasAvx2Loops) {
    if (processorRunsAvx2()) {
      addAdlerBlocksAvx2(p, blocks, a, b);
      return;
    }
  }
  if constexpr (kHasSse2Loops) {
    addAdlerBlocksSse2(p, blocks, a, b);
  } else {
    addAdlerBlocksPortable(p, blocks, a, b);
  }
}

}  // namespace qorlib::deflate

#endif  // QORLIB_DEFLATE_VECTOR_LOOPS_H_
