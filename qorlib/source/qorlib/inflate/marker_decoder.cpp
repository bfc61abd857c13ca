#include "qorlib/inflate/marker_decoder.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "qorlib/deflate/constants.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qorlib::inflate {

namespace {

using namespace deflate;

// Symbols a match copies at a time where its source lies that far back.
constexpr std::size_t kCopyRun = 8;
// A step may pass the room's end by one longest match before it is judged,
// and a match's last run may write up to a run beyond its end.
constexpr std::size_t kSlack = kMaxMatch + kCopyRun;

struct FixedCodes {
  DynamicCodes codes;
  FixedCodes() {
    codes.lit_len.build(kFixedLitLenLengths);
    std::array<std::uint8_t, 32> distance_lengths{};
    distance_lengths.fill(kFixedDistanceLength);
    codes.distance.build(distance_lengths);
  }
};

const FixedCodes& fixedCodes() {
  static const FixedCodes fixed;
  return fixed;
}

// Writes the symbols from `from` on as bytes while runs of kCopyRun hold
// only bytes; returns where it stopped: at a run with a marker, or where
// less than a run is left.
std::size_t narrowBytes(std::span<const std::uint16_t> symbols, std::size_t from,
                        std::span<std::uint8_t> out) {
  std::size_t n = from;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; n + kCopyRun <= symbols.size(); n += kCopyRun) {
    const __m128i run = _mm_loadu_si128(reinterpret_cast<const __m128i*>(symbols.data() + n));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_srli_epi16(run, 8), zero)) != 0xFFFF) {
      break;
    }
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out.data() + n), _mm_packus_epi16(run, run));
  }
#else
  for (; n + kCopyRun <= symbols.size(); n += kCopyRun) {
    std::uint16_t high = 0;
    for (std::size_t m = n; m < n + kCopyRun; ++m) {
      high |= symbols[m];
    }
    if (high >= kFirstMarker) {
      break;
    }
    for (std::size_t m = n; m < n + kCopyRun; ++m) {
      out[m] = static_cast<std::uint8_t>(symbols[m]);
    }
  }
#endif
  return n;
}

std::uint32_t lowBits(std::uint64_t bits, unsigned count) {
  return static_cast<std::uint32_t>(bits & ((std::uint64_t{1} << count) - 1));
}

}  // namespace

MarkerDecoder::MarkerDecoder(std::size_t capacity)
    : capacity_(capacity), symbols_(new std::uint16_t[capacity + kSlack]) {}

std::size_t MarkerDecoder::bytesFor(std::size_t capacity) {
  return sizeof(MarkerDecoder) + (capacity + kSlack) * sizeof(std::uint16_t);
}

MarkedStretch MarkerDecoder::decode(std::span<const std::uint8_t> data, std::uint64_t start_bit,
                                    std::uint64_t stop_bit) {
  BitCursor in(data, start_bit);
  MarkedStretch stretch;
  for (;;) {
    if (in.bit() >= stop_bit && opensDynamicBlock(in)) {
      stretch.end = MarkedStretch::End::boundary;
      stretch.end_bit = in.bit();
      return stretch;
    }
    if (in.overrun()) {
      return stretch;
    }
    const bool last = in.take(1) != 0;
    bool ok = false;
    switch (in.take(2)) {
      case static_cast<unsigned>(BlockType::stored):
        ok = copyStored(in, stretch);
        break;
      case static_cast<unsigned>(BlockType::fixed):
        ok = decodeCodes(in, fixedCodes().codes.lit_len, fixedCodes().codes.distance, stretch);
        break;
      case static_cast<unsigned>(BlockType::dynamic):
        ok = readDynamicCodes(in, codes_) &&
             decodeCodes(in, codes_.lit_len, codes_.distance, stretch);
        break;
      default:
        break;
    }
    if (!ok || in.overrun()) {
      stretch.end = MarkedStretch::End::failed;
      return stretch;
    }
    if (last) {
      stretch.end = MarkedStretch::End::last_block;
      stretch.end_bit = in.bit();
      return stretch;
    }
  }
}

bool MarkerDecoder::copyStored(BitCursor& in, MarkedStretch& stretch) {
  in.alignToByte();
  const std::uint32_t length = in.take(16);
  const std::uint32_t complement = in.take(16);
  if (in.overrun() || length != (~complement & 0xFFFF) ||
      in.bit() + std::uint64_t{length} * 8 > in.sizeBits() || stretch.size + length > capacity_) {
    return false;
  }
  std::copy_n(in.byteAt(in.bit()), length, symbols_.get() + stretch.size);
  stretch.size += length;
  in.skip(length * 8);
  return true;
}

// Symbol by symbol, each judged before it is written; a match that reaches
// back before the stretch writes markers for the window's bytes.
bool MarkerDecoder::decodeCodes(BitCursor& in, const DecodeTable& lit_len,
                                const DecodeTable& distance, MarkedStretch& stretch) {
  std::uint16_t* const out = symbols_.get();
  std::size_t at = stretch.size;
  for (;;) {
    if (at > capacity_ || in.overrun()) {
      stretch.size = at;
      return false;
    }
    std::uint64_t bits = in.peek();
    const Entry code = lit_len.lookup(bits);
    if (code.has(Entry::kLiteral)) {
      out[at++] = static_cast<std::uint16_t>(code.value());
      in.skip(code.length());
      continue;
    }
    if (code.has(Entry::kEnd)) {
      in.skip(code.length());
      stretch.size = at;
      return true;
    }
    if (!code.isPlain()) {
      stretch.size = at;
      return false;
    }
    const std::size_t length = code.value() + lowBits(bits >> code.length(), code.extra());
    in.skip(code.length() + code.extra());
    bits = in.peek();
    const Entry far = distance.lookup(bits);
    if (!far.isPlain()) {
      stretch.size = at;
      return false;
    }
    const std::size_t back = far.value() + lowBits(bits >> far.length(), far.extra());
    in.skip(far.length() + far.extra());
    if (back > at || at - back < stretch.marked_end) {
      stretch.marked_end = at + length;
    }
    if (back >= kCopyRun && back <= at) {
      std::uint16_t* const to = out + at;
      for (std::size_t n = 0; n < length; n += kCopyRun) {
        std::memcpy(to + n, to + n - back, kCopyRun * sizeof *to);
      }
    } else if (back <= at) {
      for (std::size_t n = 0; n < length; ++n) {
        out[at + n] = out[at + n - back];
      }
    } else {
      stretch.oldest_marker = std::min(stretch.oldest_marker, kMarkedWindow + at - back);
      for (std::size_t n = 0; n < length; ++n) {
        const std::size_t to = at + n;
        out[to] = to >= back ? out[to - back]
                             : static_cast<std::uint16_t>(kFirstMarker + kMarkedWindow + to - back);
      }
    }
    at += length;
  }
}

bool resolveMarkers(std::span<const std::uint16_t> symbols, const MarkedStretch& stretch,
                    std::span<const std::uint8_t> before, std::span<std::uint8_t> out) {
  const std::span<const std::uint8_t> window = before.last(std::min(before.size(), kMarkedWindow));
  const std::size_t unknown = kMarkedWindow - window.size();
  if (stretch.oldest_marker < unknown) {
    return false;
  }
  // Each symbol's byte, looked up in one table: bytes stand for themselves.
  std::array<std::uint8_t, kFirstMarker + kMarkedWindow> byte_of;
  for (std::uint32_t n = 0; n < kFirstMarker; ++n) {
    byte_of[n] = static_cast<std::uint8_t>(n);
  }
  std::copy(window.begin(), window.end(), byte_of.data() + kFirstMarker + unknown);
  const std::size_t marked = std::min(stretch.marked_end, symbols.size());
  std::size_t n = 0;
  while (n < marked) {
    n = narrowBytes(symbols.first(marked), n, out);
    for (const std::size_t run = std::min(n + kCopyRun, marked); n < run; ++n) {
      out[n] = byte_of[symbols[n]];
    }
  }
  return true;
}

void narrowUnmarked(std::span<const std::uint16_t> symbols, const MarkedStretch& stretch,
                    std::span<std::uint8_t> out) {
  const std::size_t n = narrowBytes(symbols, std::min(stretch.marked_end, symbols.size()), out);
  for (std::size_t m = n; m < symbols.size(); ++m) {
    out[m] = static_cast<std::uint8_t>(symbols[m]);
  }
}

}  // namespace qorlib::inflate
