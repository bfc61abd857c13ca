// The zlib wrapper as the inflater reads it: the two header bytes, judged
// in zlib's order, and the Adler-32 trailer.
#ifndef QORLIB_INFLATE_ZLIB_WRAPPER_H_
#define QORLIB_INFLATE_ZLIB_WRAPPER_H_

#include <cstdint>

namespace qorlib::inflate {

enum class HeaderVerdict {
  ok,
  needs_dictionary,  // FDICT: a 4-byte dictionary id follows
  bad,
};

// Judges CMF and FLG: first the check bits (CMF * 256 + FLG a multiple of
// 31), then the method (8, deflate), then the window (CINFO + 8 bits, at
// most 15 and at most `window_bits`; 0 takes any of those).
HeaderVerdict judgeHeader(std::uint8_t cmf, std::uint8_t flg, int window_bits);

// The trailer's checksum from its four bytes gathered least significant
// first: it is stored most significant byte first.
constexpr std::uint32_t trailerChecksum(std::uint32_t gathered) {
  return (gathered >> 24) | ((gathered >> 8) & 0xFF00) | ((gathered << 8) & 0xFF0000) |
         (gathered << 24);
}

}  // namespace qorlib::inflate

#endif  // QORLIB_INFLATE_ZLIB_WRAPPER_H_
