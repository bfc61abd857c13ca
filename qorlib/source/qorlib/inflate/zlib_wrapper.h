// The zlib wrapper as the inflater reads it: the two header bytes, judged
// in zlib's order, and the Adler-32 trailer.
#ifndef QORLIB_INFLATE_ZLIB_WRAPPER_H_
#define QORLIB_INFLATE_ZLIB_WRAPPER_H_

#include <cstdint>

#include "qorlib/deflate/constants.h"

namespace qorlib::inflate {

// The windows a zlib stream may state: 2^8 to 2^15 bytes.
inline constexpr int kSmallestWindowBits = 8;
inline constexpr int kLargestWindowBits = static_cast<int>(deflate::kWindowBits);

enum class HeaderVerdict {
  ok,
  needs_dictionary,  // FDICT: a 4-byte dictionary id follows
  bad,
};

// Judges CMF and FLG: first the check bits (CMF * 256 + FLG a multiple of
// 31), then the method (8, deflate), then the window (CINFO + 8 bits, at
// most kLargestWindowBits and at most `window_bits`; 0 takes any of those).
HeaderVerdict judgeHeader(std::uint8_t cmf, std::uint8_t flg, int window_bits);

// The trailer's checksum from its four bytes gathered least significant
// first: it is stored most significant byte first.
constexpr std::uint32_t trailerChecksum(std::uint32_t gathered) {
  return (gathered >> 24) | ((gathered >> 8) & 0xFF00) | ((gathered << 8) & 0xFF0000) |
         (gathered << 24);
}

}  // namespace qorlib::inflate

#endif  // QORLIB_INFLATE_ZLIB_WRAPPER_H_
