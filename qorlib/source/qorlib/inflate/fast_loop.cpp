#include "qorlib/inflate/fast_loop.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

#include "qorlib/deflate/constants.h"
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

QORLIB_INLINE std::uint64_t loadWord(const std::uint8_t* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::big) {
    word = __builtin_bswap64(word);
  }
  return word;
}

// The refill and the bits taken, held in registers for the loop.  The count
// of bits held is `count`'s low byte: a code's bits are dropped by
// subtracting its whole table entry, whose low byte is the bits it takes,
// and what that leaves above the low byte is never read.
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
  // Drops a code with the extra bits that follow it (an entry takes fewer
  // than 64 bits in all, so the mask costs nothing where shifts ignore the
  // count's high bits).
  QORLIB_INLINE void dropCode(Entry entry) {
    bits >>= entry.raw() & 63;
    count -= entry.raw();
  }
  // Drops a length's or a distance's code with its extra bits and returns
  // the extra bits' value: what was dropped, without the code's own bits.
  // Such an entry has no flags, so bits 8 and up of it are the code length.
  QORLIB_INLINE std::uint32_t takeExtra(Entry entry) {
    const std::uint64_t taken = bits;
    dropCode(entry);
    // Kept 64 bits wide until the end: narrowed sooner, the mask is not
    // found to be a single BMI2 instruction.
    const std::uint64_t dropped = taken & ((std::uint64_t{1} << entry.totalBits()) - 1);
    return static_cast<std::uint32_t>(dropped >> ((entry.raw() >> 8) & 63));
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

// A table's lookups with its entries in a local: stores through the output's
// byte pointer may alias anything, and would otherwise make the compiler
// reload them from the table after every byte written.  The root's size is a
// constant, which spares the loop two registers a table.
template <unsigned kRootBits>
class Lookup {
 public:
  explicit Lookup(const DecodeTable& table) : entries_(table.data()) {
    QORLIB_EXPECTS(table.rootBits() == kRootBits);
  }

  // The root's entry for the code at the bottom of `bits`: a link for a
  // code longer than the root.
  QORLIB_INLINE Entry root(std::uint64_t bits) const {
    return entries_[bits & ((1u << kRootBits) - 1)];
  }
  // The entry behind the link `link`, found from the same bits.
  QORLIB_INLINE Entry follow(Entry link, std::uint64_t bits) const {
    return entries_[DecodeTable::subtableIndex(link, bits, kRootBits)];
  }

 private:
  const Entry* entries_;
};

// What a refill leaves at least, and what a round takes from it at most
// before it tests the count again: three literals and the next root index,
// or two literals and a length; and, after the test, a distance and the
// next root index.
constexpr unsigned kRefilledBits = 56;
constexpr unsigned kCodeBits = deflate::kMaxCodeBits;
constexpr unsigned kLengthBits = kCodeBits + 5;
constexpr unsigned kDistanceBits = kCodeBits + 13;
static_assert(3 * kCodeBits + kLitLenRootBits <= kRefilledBits);
static_assert(2 * kCodeBits + kLengthBits <= kRefilledBits);
static_assert(kDistanceBits + kLitLenRootBits <= kRefilledBits);

// Each round starts with the entry of its first code already looked up (the
// bits held always cover a root index), so that the lookup's latency
// overlaps the work before it, such as a match's copy.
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
  b.refill();
  Entry entry = lit_len.root(b.bits);
  while (b.next <= last_round && put < limit) {
    b.refill();
    if (entry.has(Entry::kLiteral)) {
      b.dropCode(entry);
      *put++ = static_cast<std::uint8_t>(entry.value());
      entry = lit_len.root(b.bits);
      if (entry.has(Entry::kLiteral)) {
        b.dropCode(entry);
        *put++ = static_cast<std::uint8_t>(entry.value());
        entry = lit_len.root(b.bits);
        if (entry.has(Entry::kLiteral)) {
          b.dropCode(entry);
          *put++ = static_cast<std::uint8_t>(entry.value());
          entry = lit_len.root(b.bits);
          continue;
        }
      }
    }
    // Not a literal of the root: a length, or rarely a link, the block's end
    // or an invalid code.
    if (!entry.isPlain()) [[unlikely]] {
      if (entry.has(Entry::kLink)) {
        entry = lit_len.follow(entry, b.bits);
        if (entry.has(Entry::kLiteral)) {
          b.dropCode(entry);
          *put++ = static_cast<std::uint8_t>(entry.value());
          entry = lit_len.root(b.bits);
          continue;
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
    }
    const unsigned length = entry.value() + b.takeExtra(entry);
    if (b.held() < kDistanceBits + kLitLenRootBits) {
      b.refill();
    }
    Entry far = distance.root(b.bits);
    if (!far.isPlain()) [[unlikely]] {
      if (far.has(Entry::kLink)) {
        far = distance.follow(far, b.bits);
      }
      if (!far.isPlain()) {
        stop = FastStop::bad;
        break;
      }
    }
    const std::size_t span = far.value() + b.takeExtra(far);
    entry = lit_len.root(b.bits);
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
