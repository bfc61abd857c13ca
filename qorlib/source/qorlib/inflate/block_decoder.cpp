#include "qorlib/inflate/block_decoder.h"

#include <algorithm>
#include <optional>
#include <span>

namespace qorlib::inflate {

namespace {

using namespace deflate;

struct FixedCodes {
  DecodeTable lit_len{Alphabet::lit_len, kLitLenRootBits};
  DecodeTable distance{Alphabet::distance, kDistanceRootBits};
  FixedCodes() {
    lit_len.build(kFixedLitLenLengths);
    // All 32 five-bit codes, 30 and 31 among them: those decode as invalid.
    std::array<std::uint8_t, 32> distance_lengths{};
    distance_lengths.fill(kFixedDistanceLength);
    distance.build(distance_lengths);
  }
};

const FixedCodes& fixedCodes() {
  static const FixedCodes codes;
  return codes;
}

// Decodes the next code of `table`, pulling bytes only until its bits are
// at hand; false when the input ends first.  The bits are not dropped.
bool decodeEntry(BitReader& in, const DecodeTable& table, Entry& entry) {
  for (;;) {
    entry = table.lookup(in.bits());
    if (entry.length() <= in.available()) {
      return true;
    }
    if (!in.pullByte()) {
      return false;
    }
  }
}

}  // namespace

BlockDecoder::BlockDecoder(FastForm fast_form)
    : fast_form_(fast_form),
      code_length_table_(Alphabet::code_lengths, kMaxCodeLengthBits),
      dynamic_lit_len_(Alphabet::lit_len, kLitLenRootBits),
      dynamic_distance_(Alphabet::distance, kDistanceRootBits) {}

Progress BlockDecoder::decode(BitReader& in, Window& out) {
  for (;;) {
    Stop stop;
    switch (mode_) {
      case Mode::block_header:
        stop = blockHeader(in);
        break;
      case Mode::stored_lengths:
        stop = storedLengths(in);
        break;
      case Mode::stored_copy:
        stop = storedCopy(in, out);
        break;
      case Mode::table_sizes:
        stop = tableSizes(in);
        break;
      case Mode::code_length_lengths:
        stop = codeLengthLengths(in);
        break;
      case Mode::code_lengths:
        stop = codeLengths(in);
        break;
      case Mode::symbol:
        stop = symbol(in, out);
        break;
      case Mode::length_extra:
        stop = lengthExtra(in);
        break;
      case Mode::distance:
        stop = distance(in);
        break;
      case Mode::distance_extra:
        stop = distanceExtra(in, out);
        break;
      case Mode::match_copy:
        stop = matchCopy(out);
        break;
      case Mode::finished:
        return Progress::finished;
      case Mode::failed:
        return Progress::failed;
    }
    if (stop) {
      return *stop;
    }
  }
}

BlockDecoder::Stop BlockDecoder::fail() {
  mode_ = Mode::failed;
  return Progress::failed;
}

BlockDecoder::Stop BlockDecoder::blockHeader(BitReader& in) {
  if (last_) {
    mode_ = Mode::finished;
    return Progress::finished;
  }
  if (!in.need(3)) {
    return Progress::starved;
  }
  last_ = in.take(1) != 0;
  switch (in.take(2)) {
    case static_cast<unsigned>(BlockType::stored):
      mode_ = Mode::stored_lengths;
      return {};
    case static_cast<unsigned>(BlockType::fixed):
      lit_len_ = &fixedCodes().lit_len;
      distance_table_ = &fixedCodes().distance;
      mode_ = Mode::symbol;
      return {};
    case static_cast<unsigned>(BlockType::dynamic):
      mode_ = Mode::table_sizes;
      return {};
    default:
      return fail();  // the reserved block type 3
  }
}

// LEN and its ones' complement NLEN, from the next byte boundary on.
BlockDecoder::Stop BlockDecoder::storedLengths(BitReader& in) {
  in.alignToByte();
  if (!in.need(32)) {
    return Progress::starved;
  }
  const std::uint32_t len = in.take(16);
  const std::uint32_t nlen = in.take(16);
  if (len != (nlen ^ 0xFFFF)) {
    return fail();
  }
  stored_left_ = len;
  mode_ = Mode::stored_copy;
  return {};
}

BlockDecoder::Stop BlockDecoder::storedCopy(BitReader& in, Window& out) {
  while (stored_left_ != 0) {
    if (out.atLimit()) {
      return Progress::full;
    }
    const std::size_t room = static_cast<std::size_t>(out.limit() - out.cursor());
    const std::size_t n = in.copyBytes({out.cursor(), std::min<std::size_t>(room, stored_left_)});
    if (n == 0) {
      return Progress::starved;
    }
    out.setCursor(out.cursor() + n);
    stored_left_ -= static_cast<unsigned>(n);
  }
  mode_ = Mode::block_header;
  return {};
}

// HLIT, HDIST and HCLEN, all read before any is judged.
BlockDecoder::Stop BlockDecoder::tableSizes(BitReader& in) {
  if (!in.need(kTableSizesBits)) {
    return Progress::starved;
  }
  const std::optional<TableSizes> sizes = tableSizesOf(in.take(kTableSizesBits));
  if (!sizes) {
    return fail();
  }
  sizes_ = *sizes;
  have_ = 0;
  mode_ = Mode::code_length_lengths;
  return {};
}

BlockDecoder::Stop BlockDecoder::codeLengthLengths(BitReader& in) {
  for (; have_ < sizes_.code_lengths; ++have_) {
    if (!in.need(kCodeLengthLengthBits)) {
      return Progress::starved;
    }
    code_length_lengths_[kCodeLengthOrder[have_]] =
        static_cast<std::uint8_t>(in.take(kCodeLengthLengthBits));
  }
  for (; have_ < kCodeLengthCodes; ++have_) {
    code_length_lengths_[kCodeLengthOrder[have_]] = 0;
  }
  if (!code_length_table_.build(code_length_lengths_)) {
    return fail();
  }
  have_ = 0;
  mode_ = Mode::code_lengths;
  return {};
}

// The literal/length and distance code lengths, one run: a repeat may
// cross from the one to the other.  A repeat's extra bits are read before
// it is judged.  A code-length code with no codes at all decodes every bit
// as a zero length, as zlib's does.
BlockDecoder::Stop BlockDecoder::codeLengths(BitReader& in) {
  const unsigned total = sizes_.lit_len + sizes_.distance;
  while (have_ < total) {
    Entry entry;
    if (!decodeEntry(in, code_length_table_, entry)) {
      return Progress::starved;
    }
    const unsigned symbol = entry.value();
    if (symbol < kRepeatPrevious) {
      in.drop(entry.length());
      lengths_[have_++] = static_cast<std::uint8_t>(symbol);
      continue;
    }
    const unsigned extra = kCodeLengthExtraBits[symbol];
    if (!in.need(entry.length() + extra)) {
      return Progress::starved;
    }
    in.drop(entry.length());
    const std::optional<LengthRun> run =
        repeatRun(symbol, in.take(extra), std::span(lengths_).first(have_), total);
    if (!run) {
      return fail();
    }
    std::fill_n(lengths_.begin() + have_, run->count, run->length);
    have_ += run->count;
  }
  return buildCodes();
}

BlockDecoder::Stop BlockDecoder::buildCodes() {
  if (!buildDynamicCodes(std::span(lengths_).first(sizes_.lit_len + sizes_.distance),
                         sizes_.lit_len, dynamic_lit_len_, dynamic_distance_)) {
    return fail();
  }
  lit_len_ = &dynamic_lit_len_;
  distance_table_ = &dynamic_distance_;
  mode_ = Mode::symbol;
  return {};
}

BlockDecoder::Stop BlockDecoder::symbol(BitReader& in, Window& out) {
  if (canDecodeFast(in, out)) {
    switch (decodeFast(in, out, *lit_len_, *distance_table_, fast_form_)) {
      case FastStop::margin:
        break;
      case FastStop::end_of_block:
        mode_ = Mode::block_header;
        return {};
      case FastStop::bad:
        return fail();
    }
  }
  if (out.atLimit()) {
    return Progress::full;
  }
  Entry entry;
  if (!decodeEntry(in, *lit_len_, entry)) {
    return Progress::starved;
  }
  in.drop(entry.length());
  if (entry.has(Entry::kLiteral)) {
    out.put(static_cast<std::uint8_t>(entry.value()));
    return {};
  }
  if (entry.has(Entry::kEnd)) {
    mode_ = Mode::block_header;
    return {};
  }
  if (entry.has(Entry::kInvalid)) {
    return fail();
  }
  length_ = entry.value();
  extra_ = entry.extra();
  mode_ = Mode::length_extra;
  return {};
}

BlockDecoder::Stop BlockDecoder::lengthExtra(BitReader& in) {
  if (!in.need(extra_)) {
    return Progress::starved;
  }
  length_ += in.take(extra_);
  mode_ = Mode::distance;
  return {};
}

BlockDecoder::Stop BlockDecoder::distance(BitReader& in) {
  Entry entry;
  if (!decodeEntry(in, *distance_table_, entry)) {
    return Progress::starved;
  }
  in.drop(entry.length());
  if (entry.has(Entry::kInvalid)) {
    return fail();
  }
  distance_ = entry.value();
  extra_ = entry.extra();
  mode_ = Mode::distance_extra;
  return {};
}

// A distance is judged once its extra bits are in.  It may reach back over
// all the data so far, up to 32 KiB, whatever window the zlib header
// states: zlib judges a distance against the output of its own call plus
// the window kept from earlier calls, which for a header window below
// 32 KiB makes its verdict depend on how the output was cut; the rule here
// is the one it applies within a single call.
BlockDecoder::Stop BlockDecoder::distanceExtra(BitReader& in, Window& out) {
  if (!in.need(extra_)) {
    return Progress::starved;
  }
  distance_ += in.take(extra_);
  if (distance_ > out.reach()) {
    return fail();
  }
  mode_ = Mode::match_copy;
  return {};
}

// A match may be cut by the limit and go on in the next run.
BlockDecoder::Stop BlockDecoder::matchCopy(Window& out) {
  length_ -= static_cast<unsigned>(out.copyMatch(distance_, length_));
  if (length_ != 0) {
    return Progress::full;
  }
  mode_ = Mode::symbol;
  return {};
}

}  // namespace qorlib::inflate
