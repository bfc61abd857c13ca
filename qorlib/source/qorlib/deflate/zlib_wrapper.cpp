#include "qorlib/deflate/zlib_wrapper.h"

#include <algorithm>

#include "qorlib/deflate/constants.h"
#include "qorlib/deflate/vector_loops.h"

namespace qorlib::deflate {

namespace {

constexpr std::uint32_t kAdlerModulus = 65521;
// The most bytes that can be summed before the second sum may pass 32 bits.
constexpr std::size_t kAdlerRun = 5552;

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
    addAdlerBlocks(p, blocks, a, b);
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
