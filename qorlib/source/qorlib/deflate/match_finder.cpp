#include "qorlib/deflate/match_finder.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qorlib::deflate {

namespace {

// Moves chain entries down by a slide: entries that fall off become empty.
// With SSE2, one saturating subtraction does both for eight entries; the
// compiler's own vectorizing of the plain loop takes three instructions for
// it.
constexpr std::size_t kSlideStep = 16;
static_assert(kHashSize % kSlideStep == 0 && kWindowSize % kSlideStep == 0);

void slideChains(const std::uint16_t* from, std::uint16_t* to, std::size_t size) {
#if defined(__SSE2__)
  const __m128i slide = _mm_set1_epi16(static_cast<short>(kWindowSize));
  for (std::size_t i = 0; i < size; i += kSlideStep) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_subs_epu16(low, slide));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i + 8), _mm_subs_epu16(high, slide));
  }
#else
  for (std::size_t i = 0; i < size; ++i) {
    const unsigned m = from[i];
    to[i] = static_cast<std::uint16_t>(m >= kWindowSize ? m - kWindowSize : 0);
  }
#endif
}

}  // namespace

MatchFinder::MatchFinder()
    : window_(new std::uint8_t[kBufferSize + kWindowSlack]()),
      head_(new std::uint16_t[kHashSize]()),
      prev_(new std::uint16_t[kBufferSize]()) {}

void MatchFinder::reset() {
  position = 0;
  lookahead = 0;
  high_water_ = 0;
  std::memset(window_.get(), 0, kBufferSize + kWindowSlack);
  std::memset(head_.get(), 0, kHashSize * sizeof(std::uint16_t));
}

unsigned MatchFinder::beginFill() {
  if (position < kSlideFrom) {
    return 0;
  }
  // Only the data still in the window moves; what lies past it stays as it
  // was, and later searches may see it.
  const unsigned free = kBufferSize - lookahead - position;
  std::memcpy(window_.get(), window_.get() + kWindowSize, kWindowSize - free);
  position -= kWindowSize;
  slideChains(head_.get(), head_.get(), kHashSize);
  // The links of the upper half move down with their positions; those left
  // above belong to no chain until their positions are entered again.
  slideChains(prev_.get() + kWindowSize, prev_.get(), kWindowSize);
  return kWindowSize;
}

std::size_t MatchFinder::absorb(std::span<const std::uint8_t> input) {
  const std::size_t n = std::min<std::size_t>(input.size(), kBufferSize - position - lookahead);
  if (n != 0) {
    std::memcpy(window_.get() + position + lookahead, input.data(), n);
  }
  lookahead += static_cast<unsigned>(n);
  return n;
}

void MatchFinder::endFill() {
  if (high_water_ >= kBufferSize) {
    return;
  }
  const unsigned end = position + lookahead;
  if (high_water_ < end) {
    const unsigned zeroed = std::min(kBufferSize - end, kMaxMatch);
    std::memset(window_.get() + end, 0, zeroed);
    high_water_ = end + zeroed;
  } else if (high_water_ < end + kMaxMatch) {
    const unsigned zeroed = std::min(end + kMaxMatch - high_water_, kBufferSize - high_water_);
    std::memset(window_.get() + high_water_, 0, zeroed);
    high_water_ += zeroed;
  }
}

}  // namespace qorlib::deflate
