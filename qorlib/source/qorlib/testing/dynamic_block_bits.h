// For tests: deflate blocks written bit by bit, a dynamic block's header
// with any counts and lengths, for the decoders and the block finder to
// meet headers no compressor writes.
#ifndef QORLIB_TESTING_DYNAMIC_BLOCK_BITS_H_
#define QORLIB_TESTING_DYNAMIC_BLOCK_BITS_H_

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "qorlib/testing/bytes.h"

namespace qorlib::testing {

// Bits least significant first; Huffman codes most significant bit first.
class Bits {
 public:
  Bits& put(std::uint32_t value, unsigned count) {
    for (unsigned n = 0; n < count; ++n, ++count_) {
      if (count_ % 8 == 0) {
        bytes_.push_back(0);
      }
      bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | ((value >> n) & 1) << (count_ % 8));
    }
    return *this;
  }
  Bits& code(std::pair<unsigned, unsigned> code_and_length) {
    for (unsigned n = code_and_length.second; n-- > 0;) {
      put((code_and_length.first >> n) & 1, 1);
    }
    return *this;
  }
  Bits& bytes(const Bytes& bytes) {
    for (const std::uint8_t b : bytes) {
      put(b, 8);
    }
    return *this;
  }
  const Bytes& done() const { return bytes_; }

 private:
  Bytes bytes_;
  unsigned count_ = 0;
};

// The canonical code of each symbol: {code, length}.
inline std::vector<std::pair<unsigned, unsigned>> canonical(
    const std::vector<std::uint8_t>& lengths) {
  std::vector<std::pair<unsigned, unsigned>> codes(lengths.size());
  unsigned code = 0;
  for (unsigned length = 1; length <= 15; ++length, code <<= 1) {
    for (std::size_t s = 0; s < lengths.size(); ++s) {
      if (lengths[s] == length) {
        codes[s] = {code++, length};
      }
    }
  }
  return codes;
}

// A code-length code of all 19 symbols: 0-12 four bits, 13-18 five.
inline const std::vector<std::uint8_t> kFullCodeLengthLengths = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4,
                                                                 4, 4, 4, 5, 5, 5, 5, 5, 5};

// A dynamic block header: the counts, the code-length code's lengths (by
// symbol), then code-length symbols with their extra bits.
struct Dynamic {
  unsigned lit_len_count;
  unsigned distance_count;
  std::vector<std::uint8_t> code_length_lengths = kFullCodeLengthLengths;
  std::vector<std::pair<unsigned, unsigned>> symbols;  // symbol, extra value

  void write(Bits& bits, bool last = true) const {
    static constexpr std::array<unsigned, 19> kOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                        11, 4,  12, 3, 13, 2, 14, 1, 15};
    bits.put(last ? 1 : 0, 1).put(2, 2);
    bits.put(lit_len_count - 257, 5).put(distance_count - 1, 5).put(19 - 4, 4);
    for (const unsigned s : kOrder) {
      bits.put(code_length_lengths[s], 3);
    }
    const auto codes = canonical(code_length_lengths);
    for (const auto& [symbol, extra] : symbols) {
      bits.code(codes[symbol]);
      bits.put(extra, symbol == 16 ? 2 : symbol == 17 ? 3 : symbol == 18 ? 7 : 0);
    }
  }
};

// Lengths written one symbol each.
inline std::vector<std::pair<unsigned, unsigned>> asSymbols(
    const std::vector<std::uint8_t>& lengths) {
  std::vector<std::pair<unsigned, unsigned>> symbols;
  symbols.reserve(lengths.size());
  for (const std::uint8_t length : lengths) {
    symbols.emplace_back(length, 0);
  }
  return symbols;
}

}  // namespace qorlib::testing

#endif  // QORLIB_TESTING_DYNAMIC_BLOCK_BITS_H_
