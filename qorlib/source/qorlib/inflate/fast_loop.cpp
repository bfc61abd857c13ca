#include "qorlib/inflate/fast_loop.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace qorlib::inflate {

namespace {

// The most bits one length and its distance take: a 15-bit code, 5 extra
// bits, a 15-bit code and 13 extra bits; and what a distance needs alone.
constexpr unsigned kDistanceBits = 15 + 13;

std::uint64_t loadWord(const std::uint8_t* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::big) {
    word = __builtin_bswap64(word);
  }
  return word;
}

std::uint32_t low(std::uint64_t bits, unsigned count) {
  return static_cast<std::uint32_t>(bits & ((std::uint64_t{1} << count) - 1));
}

// The refill and the bits taken, held in registers for the loop.
struct Bits {
  std::uint64_t bits;
  unsigned count;
  const std::uint8_t* next;

  // Brings the count to 56-63 with whole bytes from one word load.  Bits
  // above the count may hold the next byte's low bits: a later refill ORs
  // the same bits into the same places.
  void refill() {
    bits |= loadWord(next) << count;
    next += (63 - count) >> 3;
    count |= 56;
  }
  void drop(unsigned n) {
    bits >>= n;
    count -= n;
  }
  std::uint32_t take(unsigned n) {
    const std::uint32_t value = low(bits, n);
    drop(n);
    return value;
  }
};

// Copies a match that may overlap itself, in strides no longer than the
// distance; may write up to 15 bytes past its end.
std::uint8_t* copyMatch(std::uint8_t* put, std::size_t distance, unsigned length) {
  const std::uint8_t* from = put - distance;
  std::uint8_t* const end = put + length;
  if (distance >= 16) {
    do {
      std::memcpy(put, from, 16);
      put += 16;
      from += 16;
    } while (put < end);
  } else if (distance >= 8) {
    do {
      std::memcpy(put, from, 8);
      put += 8;
      from += 8;
    } while (put < end);
  } else if (distance == 1) {
    std::memset(put, *from, length);
  } else {
    do {
      *put++ = *from++;
    } while (put < end);
  }
  return end;
}

}  // namespace

FastStop decodeFast(BitReader& in, Window& out, const DecodeTable& lit_len,
                    const DecodeTable& distance) {
  const BitReader::Raw raw = in.raw();
  Bits b{raw.bits, raw.count, raw.next};
  const std::uint8_t* const last_round = in.end() - kFastInputMargin;
  std::uint8_t* put = out.cursor();
  std::uint8_t* const limit = out.limit();
  // The data a distance may reach starts here (see Window::reach).
  const std::uint8_t* const first = put - out.reach();
  FastStop stop = FastStop::margin;
  while (b.next <= last_round && put < limit) {
    b.refill();
    // At least 56 bits: three literals of up to 15 bits, or two literals and
    // a length code with its extra bits.
    Entry entry = lit_len.lookup(b.bits);
    if (entry.has(Entry::kLiteral)) {
      b.drop(entry.length());
      *put++ = static_cast<std::uint8_t>(entry.value());
      entry = lit_len.lookup(b.bits);
      if (entry.has(Entry::kLiteral)) {
        b.drop(entry.length());
        *put++ = static_cast<std::uint8_t>(entry.value());
        entry = lit_len.lookup(b.bits);
        if (entry.has(Entry::kLiteral)) {
          b.drop(entry.length());
          *put++ = static_cast<std::uint8_t>(entry.value());
          continue;
        }
      }
    }
    if (!entry.isPlain()) {
      if (entry.has(Entry::kEnd)) {
        b.drop(entry.length());
        stop = FastStop::end_of_block;
      } else {
        stop = FastStop::bad;
      }
      break;
    }
    b.drop(entry.length());
    const unsigned length = entry.value() + b.take(entry.extra());
    if (b.count < kDistanceBits) {
      b.refill();
    }
    const Entry far = distance.lookup(b.bits);
    if (!far.isPlain()) {
      stop = FastStop::bad;
      break;
    }
    b.drop(far.length());
    const std::size_t span = far.value() + b.take(far.extra());
    if (span > static_cast<std::size_t>(put - first)) {
      stop = FastStop::bad;
      break;
    }
    put = copyMatch(put, span, length);
  }
  out.setCursor(put);
  in.restore({b.bits, b.count, b.next});
  return stop;
}

}  // namespace qorlib::inflate
