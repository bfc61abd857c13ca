#include "qorlib/deflate/block_coder.h"

#include <array>

#include "qorlib/deflate/huffman.h"
#include "qorlib/internal/contract.h"

namespace qorlib::deflate {

namespace {

// A code word and any extra bits after it, ready to write.
struct Word {
  std::uint32_t bits = 0;
  std::uint32_t count = 0;
};

// A block's codes in the form the symbols are written with: the word of
// every literal (and of the end of block), of every match length with its
// extra bits, and of every distance code, whose extra bits depend on the
// distance.
struct SymbolWords {
  std::array<Word, kLiterals + 1> literal;
  std::array<Word, kMaxMatch - kMinMatch + 1> length;  // by length - kMinMatch
  std::array<Word, kDistanceCodes> distance;
};

// The words of the codes with these lengths; the symbols past `litlen_max`
// and `distance_max` have none.
SymbolWords wordsOf(std::span<const std::uint8_t> litlen_lengths, int litlen_max,
                    std::span<const std::uint8_t> distance_lengths, int distance_max) {
  std::array<std::uint16_t, kFixedLitLenSymbols> litlen{};
  buildCodes(litlen_lengths, litlen_max, litlen);
  std::array<std::uint16_t, kDistanceCodes> distance{};
  buildCodes(distance_lengths, distance_max, distance);
  SymbolWords w;
  for (unsigned n = 0; n <= kLiterals; ++n) {
    w.literal[n] = {litlen[n], litlen_lengths[n]};
  }
  for (unsigned n = 0; n < w.length.size(); ++n) {
    const unsigned code = kCodes.length_code[n];
    const unsigned symbol = kLiterals + 1 + code;
    const unsigned extra = n - kCodes.length_base[code];
    w.length[n] = {litlen[symbol] | extra << litlen_lengths[symbol],
                   litlen_lengths[symbol] + unsigned{kLengthExtraBits[code]}};
  }
  for (unsigned n = 0; n < kDistanceCodes; ++n) {
    w.distance[n] = {distance[n], distance_lengths[n]};
  }
  return w;
}

const SymbolWords& fixedWords() {
  static const SymbolWords words = [] {
    std::array<std::uint8_t, kDistanceCodes> distance_lengths{};
    distance_lengths.fill(kFixedDistanceLength);
    return wordsOf(kFixedLitLenLengths, kFixedLitLenSymbols - 1, distance_lengths,
                   kDistanceCodes - 1);
  }();
  return words;
}

struct Frequencies {
  std::array<std::uint32_t, kLitLenCodes> litlen{};
  std::array<std::uint32_t, kDistanceCodes> distance{};
};

Frequencies countSymbols(std::span<const Symbol> symbols) {
  Frequencies f;
  for (const Symbol s : symbols) {
    if (symbolDistance(s) == 0) {
      ++f.litlen[symbolByte(s)];
    } else {
      ++f.litlen[kLiterals + 1 + kCodes.length_code[symbolByte(s)]];
      ++f.distance[distanceCode(symbolDistance(s) - 1)];
    }
  }
  f.litlen[kEndOfBlock] = 1;
  return f;
}

// One item of the code-length sequence: a length (0-15) or a repeat code
// (16-18) with the value of its extra bits.
struct LengthItem {
  std::uint8_t symbol;
  std::uint8_t extra;
};

// The run-length coded lengths of a block's header: at most one item per
// code, held in place so that coding a block allocates nothing (a worker
// thread that never allocates needs no heap of its own).
class LengthItems {
 public:
  void push(LengthItem item) {
    QORLIB_EXPECTS(count_ < items_.size());
    items_[count_++] = item;
  }
  const LengthItem* begin() const { return items_.data(); }
  const LengthItem* end() const { return items_.data() + count_; }

 private:
  std::array<LengthItem, kLitLenCodes + kDistanceCodes> items_{};
  std::size_t count_ = 0;
};

// Run-length codes the lengths of symbols 0..max_symbol.  Runs are cut at
// 6 repeats of a nonzero length (the first one written on its own unless it
// continues the run before) and at 138 zeros; runs too short for a repeat
// code are written length by length.
void appendLengthRuns(std::span<const std::uint8_t> lengths, int max_symbol, LengthItems& items) {
  int previous = -1;
  int next = lengths[0];
  int count = 0;
  int max_count = next == 0 ? 138 : 7;
  int min_count = next == 0 ? 3 : 4;
  for (int n = 0; n <= max_symbol; ++n) {
    const int current = next;
    // Past the last symbol, a length that matches nothing ends the last run.
    next = n + 1 <= max_symbol ? lengths[static_cast<std::size_t>(n) + 1] : -1;
    if (++count < max_count && current == next) {
      continue;
    }
    const auto u8 = [](int v) { return static_cast<std::uint8_t>(v); };
    if (count < min_count) {
      for (int i = 0; i < count; ++i) {
        items.push({u8(current), 0});
      }
    } else if (current != 0) {
      if (current != previous) {
        items.push({u8(current), 0});
        --count;
      }
      items.push({kRepeatPrevious, u8(count - 3)});
    } else if (count <= 10) {
      items.push({kRepeatZeros3, u8(count - 3)});
    } else {
      items.push({kRepeatZeros11, u8(count - 11)});
    }
    count = 0;
    previous = current;
    if (next == 0) {
      max_count = 138, min_count = 3;
    } else if (current == next) {
      max_count = 6, min_count = 3;
    } else {
      max_count = 7, min_count = 4;
    }
  }
}

// Everything a dynamic block's header says, and the sizes in bits of the
// block coded with its dynamic and with the fixed codes.
struct DynamicPlan {
  std::array<std::uint8_t, kLitLenCodes> litlen_lengths{};
  std::array<std::uint8_t, kDistanceCodes> distance_lengths{};
  std::array<std::uint8_t, kCodeLengthCodes> cl_lengths{};
  int litlen_max = 0;
  int distance_max = 0;
  unsigned cl_count = 0;  // code-length code lengths sent, at least 4
  LengthItems items;
  std::uint64_t dynamic_bits = 0;
  std::uint64_t fixed_bits = 0;
};

template <std::size_t N>
std::uint64_t costOf(const std::array<std::uint32_t, N>& freqs,
                     std::span<const std::uint8_t> lengths, unsigned first_extra,
                     std::span<const std::uint8_t> extra_bits) {
  std::uint64_t bits = 0;
  for (std::size_t n = 0; n < N; ++n) {
    const unsigned extra = n >= first_extra ? extra_bits[n - first_extra] : 0;
    bits += std::uint64_t{freqs[n]} * (lengths[n] + extra);
  }
  return bits;
}

DynamicPlan planDynamic(std::span<const Symbol> symbols) {
  const Frequencies f = countSymbols(symbols);
  DynamicPlan p;
  p.litlen_max = buildCodeLengths(f.litlen, kMaxCodeBits, p.litlen_lengths);
  p.distance_max = buildCodeLengths(f.distance, kMaxCodeBits, p.distance_lengths);
  appendLengthRuns(p.litlen_lengths, p.litlen_max, p.items);
  appendLengthRuns(p.distance_lengths, p.distance_max, p.items);
  std::array<std::uint32_t, kCodeLengthCodes> cl_freqs{};
  for (const LengthItem& item : p.items) {
    ++cl_freqs[item.symbol];
  }
  buildCodeLengths(cl_freqs, kMaxCodeLengthBits, p.cl_lengths);
  // Trailing zero lengths in the header's order are left out, but at least
  // four are always sent.
  unsigned last = kCodeLengthCodes - 1;
  while (last >= 4 && p.cl_lengths[kCodeLengthOrder[last]] == 0) {
    --last;
  }
  p.cl_count = last + 1;
  p.dynamic_bits = costOf(f.litlen, p.litlen_lengths, kLiterals + 1, kLengthExtraBits) +
                   costOf(f.distance, p.distance_lengths, 0, kDistanceExtraBits) +
                   costOf(cl_freqs, p.cl_lengths, 0, kCodeLengthExtraBits) +
                   3 * std::uint64_t{p.cl_count} + 5 + 5 + 4;
  std::array<std::uint8_t, kDistanceCodes> fixed_distance{};
  fixed_distance.fill(kFixedDistanceLength);
  p.fixed_bits = costOf(f.litlen, std::span(kFixedLitLenLengths).first(kLitLenCodes), kLiterals + 1,
                        kLengthExtraBits) +
                 costOf(f.distance, fixed_distance, 0, kDistanceExtraBits);
  return p;
}

// Byte sizes of the block in each form, header bits included; the fixed code
// wins a tie with the dynamic one.
BlockType choose(const Block& block, const DynamicPlan& p) {
  const std::uint64_t fixed_bytes = (p.fixed_bits + 3 + 7) >> 3;
  std::uint64_t best_coded = (p.dynamic_bits + 3 + 7) >> 3;
  if (fixed_bytes <= best_coded) {
    best_coded = fixed_bytes;
  }
  if (block.raw && block.raw->size() + 4 <= best_coded) {
    return BlockType::stored;
  }
  return fixed_bytes == best_coded ? BlockType::fixed : BlockType::dynamic;
}

void writeSymbols(std::span<const Symbol> symbols, const SymbolWords& words, BitWriter& out) {
  // The writer is worked on as a copy that nothing else can reach: the
  // compiler then keeps it in registers, where it would otherwise store it
  // after every write, since the bytes written might be the writer itself.
  BitWriter w = out;
  for (const Symbol s : symbols) {
    const unsigned byte = symbolByte(s);
    const unsigned distance = symbolDistance(s);
    if (distance == 0) {
      w.put(words.literal[byte].bits, words.literal[byte].count);
      continue;
    }
    w.put(words.length[byte].bits, words.length[byte].count);
    const unsigned d = distance - 1;
    const unsigned dcode = distanceCode(d);
    const Word code = words.distance[dcode];
    w.put(code.bits | std::uint64_t{d - kCodes.distance_base[dcode]} << code.count,
          code.count + kDistanceExtraBits[dcode]);
  }
  w.put(words.literal[kEndOfBlock].bits, words.literal[kEndOfBlock].count);
  out = w;
}

void writeDynamicHeader(const DynamicPlan& p, BitWriter& out) {
  out.put(static_cast<unsigned>(p.litlen_max + 1) - 257, 5);
  out.put(static_cast<unsigned>(p.distance_max + 1) - 1, 5);
  out.put(p.cl_count - 4, 4);
  for (unsigned rank = 0; rank < p.cl_count; ++rank) {
    out.put(p.cl_lengths[kCodeLengthOrder[rank]], 3);
  }
  std::array<std::uint16_t, kCodeLengthCodes> cl_codes{};
  buildCodes(p.cl_lengths, kCodeLengthCodes - 1, cl_codes);
  for (const LengthItem& item : p.items) {
    out.put(cl_codes[item.symbol], p.cl_lengths[item.symbol]);
    if (item.symbol >= kRepeatPrevious) {
      out.put(item.extra, kCodeLengthExtraBits[item.symbol]);
    }
  }
}

}  // namespace

BlockType chooseBlockType(const Block& block) {
  return choose(block, planDynamic(block.symbols));
}

void writeStoredHead(std::size_t length, bool last, BitWriter& out) {
  QORLIB_EXPECTS(length <= kMaxStored);
  out.put(static_cast<unsigned>(BlockType::stored) << 1 | (last ? 1u : 0u), 3);
  out.alignToByte();
  const auto n = static_cast<unsigned>(length);
  out.put(n | (~n & 0xffffu) << 16, 32);
}

void writeStoredBlock(std::span<const std::uint8_t> bytes, bool last, BitWriter& out) {
  writeStoredHead(bytes.size(), last, out);
  out.putBytes(bytes);
}

namespace {

void writeBlock(const Block& block, const DynamicPlan& plan, BlockType type, BitWriter& out) {
  const unsigned last_bit = block.last ? 1 : 0;
  switch (type) {
    case BlockType::stored:
      writeStoredBlock(*block.raw, block.last, out);
      break;
    case BlockType::fixed:
      out.put(static_cast<unsigned>(BlockType::fixed) << 1 | last_bit, 3);
      writeSymbols(block.symbols, fixedWords(), out);
      break;
    case BlockType::dynamic:
      out.put(static_cast<unsigned>(BlockType::dynamic) << 1 | last_bit, 3);
      writeDynamicHeader(plan, out);
      writeSymbols(
          block.symbols,
          wordsOf(plan.litlen_lengths, plan.litlen_max, plan.distance_lengths, plan.distance_max),
          out);
      break;
  }
  if (block.last) {
    out.alignToByte();
  }
}

}  // namespace

void codeBlock(const Block& block, BitWriter& out) {
  QORLIB_EXPECTS(block.symbols.size() <= kSymbolsPerBlock + 1);
  const DynamicPlan plan = planDynamic(block.symbols);
  writeBlock(block, plan, choose(block, plan), out);
}

bool codeMovableBlock(const Block& block, BitWriter& out) {
  QORLIB_EXPECTS(block.symbols.size() <= kSymbolsPerBlock + 1);
  const DynamicPlan plan = planDynamic(block.symbols);
  const BlockType type = choose(block, plan);
  if (block.last || type == BlockType::stored) {
    return false;
  }
  writeBlock(block, plan, type, out);
  return true;
}

}  // namespace qorlib::deflate
