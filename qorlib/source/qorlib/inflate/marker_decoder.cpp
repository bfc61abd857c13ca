#include "qorlib/inflate/marker_decoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

#include "qorlib/deflate/constants.h"
#include "qorlib/deflate/vector_loops.h"
#include "qorlib/inflate/bit_reader.h"
#include "qorlib/inflate/fast_loop.h"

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

// Writes the symbols from `from` on as bytes while runs of them hold only
// bytes; returns where it stopped: at a run with a marker, or where less
// than a run is left.
std::size_t narrowBytes(std::span<const std::uint16_t> symbols, std::size_t from,
                        std::span<std::uint8_t> out) {
  static_assert(kFirstMarker == 256, "a symbol is a byte below 256");
  return from + narrowByteRuns(symbols.data() + from, (symbols.size() - from) / kByteRun,
                               out.data() + from);
}

std::uint32_t lowBits(std::uint64_t bits, unsigned count) {
  return static_cast<std::uint32_t>(bits & ((std::uint64_t{1} << count) - 1));
}

// Whether any of the `count` symbols from `from` is a marker.
bool holdsMarker(const std::uint16_t* from, std::size_t count) {
  std::uint16_t high = 0;
  for (std::size_t n = 0; n < count; ++n) {
    high |= from[n];
  }
  return high >= kFirstMarker;
}

// The bytes past the room that a step may write: the fast loop's slack
// covers the careful steps' too.
constexpr std::size_t kByteSlack = Window::kSlack;
static_assert(kByteSlack >= kSlack);

// Symbols decoded between two looks whether the window is known yet.
constexpr std::size_t kSymbolsBetweenAsking = std::size_t{1} << 12;

}  // namespace

MarkerDecoder::MarkerDecoder(std::size_t capacity)
    : capacity_(capacity),
      symbols_(new std::uint16_t[capacity + kSlack]),
      bytes_(new std::uint8_t[capacity + kByteSlack]),
      fast_form_(bestFastForm()) {}

MarkerDecoder::~MarkerDecoder() = default;

std::size_t MarkerDecoder::bytesFor(std::size_t capacity) {
  return sizeof(MarkerDecoder) + (capacity + kSlack) * sizeof(std::uint16_t) + capacity +
         kByteSlack + Window::kHistory + Window::kChunk + Window::kSlack;
}

MarkedStretch MarkerDecoder::decode(std::span<const std::uint8_t> data, std::uint64_t start_bit,
                                    std::uint64_t stop_bit, const WindowSource& window) {
  BitCursor in(data, start_bit);
  MarkedStretch stretch;
  source_ = &window;
  before_.reset();
  narrow_ = false;
  for (;;) {
    if (in.bit() >= stop_bit && opensDynamicBlock(in)) {
      stretch.end = MarkedStretch::End::boundary;
      stretch.end_bit = in.bit();
      break;
    }
    if (in.overrun()) {
      break;
    }
    if (!narrow_ && (windowKnown() || stretch.size - stretch.marked_end >= kMarkedWindow) &&
        !switchToBytes(stretch)) {
      break;
    }
    const bool last = in.take(1) != 0;
    const bool ok =
        narrow_ ? decodeBlock<std::uint8_t>(in, stretch) : decodeBlock<std::uint16_t>(in, stretch);
    if (!ok || in.overrun()) {
      stretch.end = MarkedStretch::End::failed;
      break;
    }
    if (narrow_ && stretch.marked_end == 0) {
      stretch.sum.update(bytes(stretch).subspan(stretch.summed));
      stretch.summed = stretch.size;
    }
    if (last) {
      stretch.end = MarkedStretch::End::last_block;
      stretch.end_bit = in.bit();
      break;
    }
  }
  if (!narrow_ && stretch.end != MarkedStretch::End::failed) {
    narrowAfterMarkers(stretch);
  }
  source_ = nullptr;
  return stretch;
}

bool MarkerDecoder::windowKnown() {
  if (!before_ && *source_) {
    before_ = (*source_)();
  }
  return before_.has_value();
}

// From here on bytes are written: the symbols so far become bytes, all of
// them where the window is known.
bool MarkerDecoder::switchToBytes(MarkedStretch& stretch) {
  std::span<const std::uint8_t> before;
  if (before_) {
    before = *before_;
    if (!resolveMarkers(symbols(stretch), stretch, before, bytes(stretch))) {
      return false;
    }
  }
  narrowAfterMarkers(stretch);
  if (before_) {
    stretch.marked_end = 0;
    stretch.oldest_marker = kMarkedWindow;
  }
  // Matches may reach into the window, kept apart; where it is unknown they
  // reach no further than the bytes.
  window_.preset(before);
  window_.writeInto(std::span(bytes_.get(), capacity_ + kByteSlack));
  narrow_ = true;
  return true;
}

template <class Symbol>
Symbol* MarkerDecoder::output() {
  if constexpr (std::is_same_v<Symbol, std::uint8_t>) {
    return bytes_.get();
  } else {
    return symbols_.get();
  }
}

template <class Symbol>
bool MarkerDecoder::decodeBlock(BitCursor& in, MarkedStretch& stretch) {
  const DecodeTable* lit_len = nullptr;
  const DecodeTable* distance = nullptr;
  switch (in.take(2)) {
    case static_cast<unsigned>(BlockType::stored):
      return copyStored<Symbol>(in, stretch);
    case static_cast<unsigned>(BlockType::fixed):
      lit_len = &fixedCodes().codes.lit_len;
      distance = &fixedCodes().codes.distance;
      break;
    case static_cast<unsigned>(BlockType::dynamic):
      if (!readDynamicCodes(in, codes_)) {
        return false;
      }
      lit_len = &codes_.lit_len;
      distance = &codes_.distance;
      break;
    default:
      return false;
  }
  Codes codes = decodeCodes<Symbol>(in, *lit_len, *distance, stretch);
  if (codes == Codes::window_known) {
    if (!switchToBytes(stretch)) {
      return false;
    }
    codes = decodeCodes<std::uint8_t>(in, *lit_len, *distance, stretch);
  }
  return codes == Codes::end_of_block;
}

template <class Symbol>
bool MarkerDecoder::copyStored(BitCursor& in, MarkedStretch& stretch) {
  in.alignToByte();
  const std::uint32_t length = in.take(16);
  const std::uint32_t complement = in.take(16);
  if (in.overrun() || length != (~complement & 0xFFFF) ||
      in.bit() + std::uint64_t{length} * 8 > in.sizeBits() || stretch.size + length > capacity_) {
    return false;
  }
  std::copy_n(in.byteAt(in.bit()), length, output<Symbol>() + stretch.size);
  stretch.size += length;
  in.skip(length * 8);
  return true;
}

FastStop MarkerDecoder::runFastLoop(BitCursor& in, const DecodeTable& lit_len,
                                    const DecodeTable& distance, std::size_t& at) {
  const std::uint64_t bit = in.bit();
  const std::uint8_t* const first = in.byteAt(0);
  const std::size_t size = static_cast<std::size_t>(in.sizeBits() / 8);
  if (in.overrun() || size - bit / 8 <= kFastInputMargin) {
    return FastStop::margin;
  }
  BitReader reader;
  const unsigned used = bit % 8;
  const std::uint8_t* next = in.byteAt(bit);
  if (used != 0) {
    reader.prime(8 - used, std::uint32_t{*next} >> used);
    ++next;
  }
  reader.attach(std::span(next, first + size));
  window_.setCursor(bytes_.get() + at);
  const FastStop stop = decodeFast(reader, window_, lit_len, distance, fast_form_);
  at = static_cast<std::size_t>(window_.cursor() - bytes_.get());
  const BitReader::Raw raw = reader.raw();
  in.seek(static_cast<std::uint64_t>(raw.next - first) * 8 - raw.count);
  return stop;
}

// Symbol by symbol, each judged before it is written; a match that reaches
// back before the stretch writes markers for the window's bytes.  Bytes are
// written only where no match can reach the unknown window: most of them
// by the fast loop, the careful steps taking what it leaves near the
// input's end and the room's.
template <class Symbol>
MarkerDecoder::Codes MarkerDecoder::decodeCodes(BitCursor& in, const DecodeTable& lit_len,
                                                const DecodeTable& distance,
                                                MarkedStretch& stretch) {
  constexpr bool kBytes = std::is_same_v<Symbol, std::uint8_t>;
  Symbol* const out = output<Symbol>();
  std::size_t at = stretch.size;
  if constexpr (kBytes) {
    switch (runFastLoop(in, lit_len, distance, at)) {
      case FastStop::end_of_block:
        stretch.size = at;
        return Codes::end_of_block;
      case FastStop::bad:
        stretch.size = at;
        return Codes::failed;
      case FastStop::margin:
        break;
    }
  }
  std::size_t until_asked = kSymbolsBetweenAsking;
  for (;;) {
    if (at > capacity_ || in.overrun()) {
      stretch.size = at;
      return Codes::failed;
    }
    if constexpr (!kBytes) {
      if (--until_asked == 0) {
        until_asked = kSymbolsBetweenAsking;
        if (windowKnown()) {
          stretch.size = at;
          return Codes::window_known;
        }
      }
    }
    std::uint64_t bits = in.peek();
    const Entry code = lit_len.lookup(bits);
    if (code.has(Entry::kLiteral)) {
      out[at++] = static_cast<Symbol>(code.value());
      in.skip(code.length());
      continue;
    }
    if (code.has(Entry::kEnd)) {
      in.skip(code.length());
      stretch.size = at;
      return Codes::end_of_block;
    }
    if (!code.isPlain()) {
      stretch.size = at;
      return Codes::failed;
    }
    const std::size_t length = code.value() + lowBits(bits >> code.length(), code.extra());
    in.skip(code.length() + code.extra());
    bits = in.peek();
    const Entry far = distance.lookup(bits);
    if (!far.isPlain()) {
      stretch.size = at;
      return Codes::failed;
    }
    const std::size_t back = far.value() + lowBits(bits >> far.length(), far.extra());
    in.skip(far.length() + far.extra());
    if constexpr (!kBytes) {
      if (back > at ||
          (at - back < stretch.marked_end &&
           holdsMarker(out + at - back, std::min(length, stretch.marked_end - (at - back))))) {
        stretch.marked_end = at + length;
      }
    }
    if (back >= kCopyRun && back <= at) {
      Symbol* const to = out + at;
      for (std::size_t n = 0; n < length; n += kCopyRun) {
        std::memcpy(to + n, to + n - back, kCopyRun * sizeof *to);
      }
    } else if (back <= at) {
      for (std::size_t n = 0; n < length; ++n) {
        out[at + n] = out[at + n - back];
      }
    } else if constexpr (kBytes) {
      // Into the window before the stretch, where it is known.
      if (back > at + window_.far().size()) {
        stretch.size = at;
        return Codes::failed;
      }
      window_.setCursor(out + at);
      window_.copyMatch(back, length);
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

// The symbols from the marked end to the stretch's end as bytes.
void MarkerDecoder::narrowAfterMarkers(const MarkedStretch& stretch) {
  const std::span<const std::uint16_t> symbols(symbols_.get(), stretch.size);
  const std::span<std::uint8_t> out(bytes_.get(), stretch.size);
  const std::size_t n = narrowBytes(symbols, stretch.marked_end, out);
  for (std::size_t m = n; m < symbols.size(); ++m) {
    out[m] = static_cast<std::uint8_t>(symbols[m]);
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

}  // namespace qorlib::inflate
