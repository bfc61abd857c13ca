/*
 * Scalar forms of the vector loops, working one element at a time to the same results.
 */
#include "qorlib/deflate/constants.h"
#include "qorlib/deflate/vector_loops.h"

namespace qorlib::deflate {

void slideChainsPortable(const std::uint16_t* from, std::uint16_t* to, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    const unsigned m = from[i];
    // An entry equal to kWindowSize also becomes 0, the empty chain.
    to[i] = static_cast<std::uint16_t>(m >= kWindowSize ? m - kWindowSize : 0);
  }
}

void addAdlerBlocksPortable(const std::uint8_t* p, std::size_t blocks, std::uint32_t& a,
                            std::uint32_t& b) {
  for (std::size_t i = 0; i < blocks * kAdlerBlock; ++i) {
    a += p[i];
    // Adding `a` after each byte gives the weights: from a = 1, b = 0, bytes 2 and 3 leave a = 6,
    // b = 9.
    b += a;
  }
}

std::size_t narrowByteRunsPortable(const std::uint16_t* symbols, std::size_t runs,
                                   std::uint8_t* to) {
  std::size_t n = 0;
  for (; runs != 0; --runs, n += kByteRun) {
    unsigned all = 0;
    for (std::size_t m = n; m < n + kByteRun; ++m) {
      // The OR passes 0xFF exactly when some symbol does, so one test covers the run.
      all |= symbols[m];
    }
    if (all > 0xFF) {
      // Nothing of this run is written; if the third fails, 16 is returned.
      break;
    }
    for (std::size_t m = n; m < n + kByteRun; ++m) {
      to[m] = static_cast<std::uint8_t>(symbols[m]);
    }
  }
  return n;
}

}  // namespace qorlib::deflate
