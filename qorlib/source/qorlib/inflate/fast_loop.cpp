#include "qorlib/inflate/fast_loop.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

#include "qorlib/internal/contract.h"

// The loop and its helpers are inlined into each compiled form of it, so
// that each is built for its own instruction set.
#if defined(__GNUC__) || defined(__clang__)
#define QORLIB_INLINE [[gnu::always_inline]] inline
#else
#define QORLIB_INLINE inline
#endif

// BMI2's shifts and bit-field extract take any register for the count and
// leave the flags alone: the loop's many variable shifts cost a third less.
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#define QORLIB_HAVE_BMI2_FORM 1
#endif

namespace qorlib::inflate {

namespace {

// The most bits one length and its distance take: a 15-bit code, 5 extra
// bits, a 15-bit code and 13 extra bits; and what a distance needs alone.
constexpr unsigned kDistanceBits = 15 + 13;

QORLIB_INLINE std::uint64_t loadWord(const std::uint8_t* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::big) {
    word = __builtin_bswap64(word);
  }
  return word;
}

QORLIB_INLINE std::uint32_t low(std::uint64_t bits, unsigned count) {
  return static_cast<std::uint32_t>(bits & ((std::uint64_t{1} << count) - 1));
}

// The refill and the bits taken, held in registers for the loop.  The count
// of bits held is `count`'s low byte: a code's bits are dropped by
// subtracting its whole table entry, whose low byte is the code's length, and
// what that leaves above the low byte is never read.
struct Bits {
  std::uint64_t bits;
  std::uint32_t count;
  const std::uint8_t* next;

  QORLIB_INLINE unsigned held() const { return count & 0xFF; }
  // Brings the count to 56-63 with whole bytes from one word load.  Bits
  // above the count may hold the next byte's low bits: a later refill ORs
  // the same bits into the same places.
  QORLIB_INLINE void refill() {
    bits |= loadWord(next) << (count & 63);
    next += (~count & 63) >> 3;
    count |= 56;
  }
  QORLIB_INLINE void drop(unsigned n) {
    bits >>= n;
    count -= n;
  }
  QORLIB_INLINE void dropCode(Entry entry) {
    bits >>= entry.length();
    count -= entry.raw();
  }
  QORLIB_INLINE std::uint32_t take(unsigned n) {
    const std::uint32_t value = low(bits, n);
    drop(n);
    return value;
  }
};

// Copies a match that may overlap itself, in strides no longer than the
// distance; may write up to 31 bytes past its end.  A distance below 8
// repeats a pattern of that many bytes: its first 8 bytes, once copied byte
// by byte, are stored again at steps of the largest multiple of the
// distance that fits in 8.
QORLIB_INLINE std::uint8_t* copyMatch(std::uint8_t* put, std::size_t distance, unsigned length) {
  static constexpr std::uint8_t kPatternStep[8] = {0, 8, 8, 6, 8, 5, 6, 7};
  const std::uint8_t* from = put - distance;
  std::uint8_t* const end = put + length;
  if (distance >= 16) {
    // Most matches are short: two strides before the first test.
    std::memcpy(put, from, 16);
    std::memcpy(put + 16, from + 16, 16);
    for (put += 32, from += 32; put < end; put += 16, from += 16) {
      std::memcpy(put, from, 16);
    }
  } else if (distance >= 8) {
    do {
      std::memcpy(put, from, 8);
      put += 8;
      from += 8;
    } while (put < end);
  } else {
    for (unsigned n = 0; n < 8; ++n) {
      put[n] = from[n];
    }
    std::uint64_t pattern;
    std::memcpy(&pattern, put, sizeof pattern);
    const unsigned step = kPatternStep[distance];
    for (put += step; put < end; put += step) {
      std::memcpy(put, &pattern, sizeof pattern);
    }
  }
  return end;
}

// A match that reaches back past the data written in this run, into the
// history kept apart (`far`); `first` is where this run's data starts.
// Rare: out of line, so the loop's registers stay its own.
[[gnu::noinline]] std::uint8_t* copyFarMatch(std::uint8_t* put, std::size_t distance,
                                             unsigned length, const std::uint8_t* first,
                                             std::span<const std::uint8_t> far) {
  const std::size_t back = distance - static_cast<std::size_t>(put - first);
  const std::size_t n = std::min<std::size_t>(length, back);
  std::memcpy(put, far.data() + far.size() - back, n);
  if (n == length) {
    return put + n;
  }
  return copyMatch(put + n, distance, length - static_cast<unsigned>(n));
}

// A table's lookup with its entries in a local: stores through the output's
// byte pointer may alias anything, and would otherwise make the compiler
// reload them from the table after every byte written.  The root's size is a
// constant, which spares the loop two registers a table.
template <unsigned kRootBits>
class Lookup {
 public:
  explicit Lookup(const DecodeTable& table) : entries_(table.data()) {
    QORLIB_EXPECTS(table.rootBits() == kRootBits);
  }

  QORLIB_INLINE Entry operator()(std::uint64_t bits) const {
    const Entry root = entries_[bits & ((1u << kRootBits) - 1)];
    if (!root.has(Entry::kLink)) {
      return root;
    }
    return entries_[root.value() + ((bits >> kRootBits) & ((1u << root.extra()) - 1))];
  }

 private:
  const Entry* entries_;
};

QORLIB_INLINE FastStop decodeLoop(BitReader& in, Window& out, const DecodeTable& lit_len_table,
                                  const DecodeTable& distance_table) {
  const Lookup<kLitLenRootBits> lit_len(lit_len_table);
  const Lookup<kDistanceRootBits> distance(distance_table);
  const BitReader::Raw raw = in.raw();
  Bits b{raw.bits, raw.count, raw.next};
  const std::uint8_t* const last_round = in.end() - kFastInputMargin;
  std::uint8_t* put = out.cursor();
  std::uint8_t* const limit = out.fastLimit();
  // The data a distance may reach (see Window::reach).
  const std::uint8_t* const first = out.near();
  const std::span<const std::uint8_t> kept = out.far();
  FastStop stop = FastStop::margin;
  while (b.next <= last_round && put < limit) {
    b.refill();
    // At least 56 bits: three literals of up to 15 bits, or two literals and
    // a length code with its extra bits.
    Entry entry = lit_len(b.bits);
    if (entry.has(Entry::kLiteral)) {
      b.dropCode(entry);
      *put++ = static_cast<std::uint8_t>(entry.value());
      entry = lit_len(b.bits);
      if (entry.has(Entry::kLiteral)) {
        b.dropCode(entry);
        *put++ = static_cast<std::uint8_t>(entry.value());
        entry = lit_len(b.bits);
        if (entry.has(Entry::kLiteral)) {
          b.dropCode(entry);
          *put++ = static_cast<std::uint8_t>(entry.value());
          continue;
        }
      }
    }
    if (!entry.isPlain()) {
      if (entry.has(Entry::kEnd)) {
        b.dropCode(entry);
        stop = FastStop::end_of_block;
      } else {
        stop = FastStop::bad;
      }
      break;
    }
    b.dropCode(entry);
    const unsigned length = entry.value() + b.take(entry.extra());
    if (b.held() < kDistanceBits) {
      b.refill();
    }
    const Entry far = distance(b.bits);
    if (!far.isPlain()) {
      stop = FastStop::bad;
      break;
    }
    b.dropCode(far);
    const std::size_t span = far.value() + b.take(far.extra());
    if (span <= static_cast<std::size_t>(put - first)) [[likely]] {
      put = copyMatch(put, span, length);
    } else if (span <= static_cast<std::size_t>(put - first) + kept.size()) {
      put = copyFarMatch(put, span, length, first, kept);
    } else {
      stop = FastStop::bad;
      break;
    }
  }
  out.setCursor(put);
  in.restore({b.bits, b.held(), b.next});
  return stop;
}

FastStop decodePortable(BitReader& in, Window& out, const DecodeTable& lit_len,
                        const DecodeTable& distance) {
  return decodeLoop(in, out, lit_len, distance);
}

#ifdef QORLIB_HAVE_BMI2_FORM
[[gnu::target("bmi2")]] FastStop decodeBmi2(BitReader& in, Window& out, const DecodeTable& lit_len,
                                            const DecodeTable& distance) {
  return decodeLoop(in, out, lit_len, distance);
}
#endif

}  // namespace

bool fastFormRuns(FastForm form) {
#ifdef QORLIB_HAVE_BMI2_FORM
  if (form == FastForm::bmi2) {
    return __builtin_cpu_supports("bmi2") != 0;
  }
#endif
  return form == FastForm::portable;
}

FastForm bestFastForm() {
  static const FastForm best = fastFormRuns(FastForm::bmi2) ? FastForm::bmi2 : FastForm::portable;
  return best;
}

FastStop decodeFast(BitReader& in, Window& out, const DecodeTable& lit_len,
                    const DecodeTable& distance, FastForm form) {
#ifdef QORLIB_HAVE_BMI2_FORM
  if (form == FastForm::bmi2) {
    return decodeBmi2(in, out, lit_len, distance);
  }
#endif
  return decodePortable(in, out, lit_len, distance);
}

}  // namespace qorlib::inflate
