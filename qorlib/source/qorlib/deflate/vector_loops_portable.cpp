#include "qorlib/deflate/constants.h"
#include "qorlib/deflate/vector_loops.h"

namespace qorlib::deflate {

void slideChainsPortable(const std::uint16_t* from, std::uint16_t* to, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    const unsigned m = from[i];
    to[i] = static_cast<std::uint16_t>(m >= kWindowSize ? m - kWindowSize : 0);
  }
}

void addAdlerBlocksPortable(const std::uint8_t* p, std::size_t blocks, std::uint32_t& a,
                            std::uint32_t& b) {
  for (std::size_t i = 0; i < blocks * kAdlerBlock; ++i) {
    a += p[i];
    b += a;
  }
}

}  // namespace qorlib::deflate
