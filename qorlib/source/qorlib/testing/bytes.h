// For tests: byte strings, and sample data of several kinds.
#ifndef QORLIB_TESTING_BYTES_H_
#define QORLIB_TESTING_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace qorlib::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytesOf(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

inline Bytes toBytes(std::span<const std::uint8_t> bytes) {
  return Bytes(bytes.begin(), bytes.end());
}

// The first `length` bytes of `bytes`.
inline Bytes cut(const Bytes& bytes, std::size_t length) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
}

inline Bytes concat(Bytes front, const Bytes& back) {
  front.insert(front.end(), back.begin(), back.end());
  return front;
}

// Deterministic bytes that deflate cannot shrink.
inline Bytes noise(std::size_t size, std::uint32_t seed = 12345) {
  Bytes out(size);
  for (auto& b : out) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(seed >> 24);
  }
  return out;
}

// Numbered lines of text, cut to `size` bytes.
inline Bytes prose(std::size_t size) {
  static constexpr std::string_view kLine =
      "The quick brown fox jumps over the lazy dog; pack my box with five dozen liquor jugs.\n";
  Bytes out;
  for (std::size_t i = 0; out.size() < size; ++i) {
    out.insert(out.end(), kLine.begin(), kLine.end());
    out.push_back(static_cast<std::uint8_t>('0' + i % 10));
  }
  out.resize(size);
  return out;
}

struct Sample {
  const char* name;
  Bytes data;
};

// Two letters in a pseudo-random order: every 3-byte string recurs thousands
// of times in a window, so only here do level 9's longest hash chains find
// other matches than level 8's.
inline Bytes twoLetters(std::size_t size) {
  Bytes out = noise(size, 99);
  for (auto& b : out) {
    b = static_cast<std::uint8_t>('a' + b % 2);
  }
  return out;
}

// Empty, tiny, text, random, two letters (each level its own stream), runs,
// and several above 64 KiB (more than one stored block at level 0).
inline std::vector<Sample> samples() {
  return {{"empty", {}},
          {"one_byte", {0x00}},
          {"abc", bytesOf("abc")},
          {"text", prose(5000)},
          {"random", noise(3000)},
          {"two_letters", twoLetters(20000)},
          {"zeros_300k", Bytes(300000, 0)},
          {"text_200k", prose(200000)},
          {"random_70k", noise(70000)},
          {"mixed_90k", concat(prose(40000), noise(50000, 7))}};
}

}  // namespace qorlib::testing

#endif  // QORLIB_TESTING_BYTES_H_
