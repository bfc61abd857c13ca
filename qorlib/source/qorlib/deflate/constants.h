// The deflate format's constants and code tables, and the per-level search
// limits of the streams this engine writes.  Every table is computed at
// compile time from the format's rules.
#ifndef QORLIB_DEFLATE_CONSTANTS_H_
#define QORLIB_DEFLATE_CONSTANTS_H_

#include <array>
#include <cstddef>
#include <cstdint>

#include "qorlib/level.h"

namespace qorlib::deflate {

// ---- The format ---------------------------------------------------------------
inline constexpr unsigned kMinMatch = 3;
inline constexpr unsigned kMaxMatch = 258;
inline constexpr unsigned kLiterals = 256;
inline constexpr unsigned kEndOfBlock = 256;
inline constexpr unsigned kLengthCodes = 29;
inline constexpr unsigned kLitLenCodes = kLiterals + 1 + kLengthCodes;  // 286
inline constexpr unsigned kDistanceCodes = 30;
inline constexpr unsigned kCodeLengthCodes = 19;
inline constexpr unsigned kMaxCodeBits = 15;
inline constexpr unsigned kMaxCodeLengthBits = 7;
inline constexpr unsigned kMaxStored = 65535;

// Code-length alphabet: 16 repeats the previous length 3-6 times, 17 and 18
// repeat a zero length 3-10 and 11-138 times.
inline constexpr unsigned kRepeatPrevious = 16;
inline constexpr unsigned kRepeatZeros3 = 17;
inline constexpr unsigned kRepeatZeros11 = 18;

// Block types as they appear in the 2-bit field after the final-block bit.
enum class BlockType : unsigned { stored = 0, fixed = 1, dynamic = 2 };

inline constexpr std::array<std::uint8_t, kLengthCodes> kLengthExtraBits = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr std::array<std::uint8_t, kDistanceCodes> kDistanceExtraBits = {
    0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
inline constexpr std::array<std::uint8_t, kCodeLengthCodes> kCodeLengthExtraBits = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
// The order in which a dynamic block's header lists the code-length code's
// lengths, most likely used first so that trailing zeros can be left out.
inline constexpr std::array<std::uint8_t, kCodeLengthCodes> kCodeLengthOrder = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Match lengths are stored less kMinMatch (0..255) and distances less one
// (0..32767), as the code tables below index them.
struct CodeTables {
  std::array<std::uint16_t, kLengthCodes> length_base{};
  std::array<std::uint16_t, kDistanceCodes> distance_base{};
  std::array<std::uint8_t, 256> length_code{};  // by length - kMinMatch
  // Distances below 256 by distance - 1; larger ones by (distance - 1) >> 7,
  // from index 256 on.
  std::array<std::uint8_t, 512> distance_code{};
};

constexpr CodeTables makeCodeTables() {
  CodeTables t;
  unsigned length = 0;
  for (unsigned code = 0; code + 1 < kLengthCodes; ++code) {
    t.length_base[code] = static_cast<std::uint16_t>(length);
    for (unsigned n = 0; n < (1u << kLengthExtraBits[code]); ++n) {
      t.length_code[length++] = static_cast<std::uint8_t>(code);
    }
  }
  // Length 258 has a code of its own, although 284 with all extra bits set
  // could also say it.
  t.length_code[255] = kLengthCodes - 1;
  t.length_base[kLengthCodes - 1] = 255;
  unsigned distance = 0;
  for (unsigned code = 0; code < kDistanceCodes; ++code) {
    t.distance_base[code] = static_cast<std::uint16_t>(distance);
    for (unsigned n = 0; n < (1u << kDistanceExtraBits[code]); ++n, ++distance) {
      if (distance < 256) {
        t.distance_code[distance] = static_cast<std::uint8_t>(code);
      }
      if (distance >= 256 && distance % 128 == 0) {
        t.distance_code[256 + (distance >> 7)] = static_cast<std::uint8_t>(code);
      }
    }
  }
  return t;
}

inline constexpr CodeTables kCodes = makeCodeTables();

// The code of distance `distance_less_one` + 1.
constexpr unsigned distanceCode(unsigned distance_less_one) {
  return distance_less_one < 256 ? kCodes.distance_code[distance_less_one]
                                 : kCodes.distance_code[256 + (distance_less_one >> 7)];
}

// The fixed code's lengths: literal/length symbols 0-143 have 8 bits,
// 144-255 9, 256-279 7 and 280-287 8; all 30 distance symbols have 5.
inline constexpr unsigned kFixedLitLenSymbols = 288;
constexpr std::array<std::uint8_t, kFixedLitLenSymbols> makeFixedLitLenLengths() {
  std::array<std::uint8_t, kFixedLitLenSymbols> lengths{};
  for (unsigned n = 0; n < kFixedLitLenSymbols; ++n) {
    lengths[n] = n < 144 ? 8 : n < 256 ? 9 : n < 280 ? 7 : 8;
  }
  return lengths;
}
inline constexpr std::array<std::uint8_t, kFixedLitLenSymbols> kFixedLitLenLengths =
    makeFixedLitLenLengths();
inline constexpr unsigned kFixedDistanceLength = 5;

// ---- The streams this engine writes -------------------------------------------
// The compression method a zlib header names for deflate data.
inline constexpr unsigned kMethodDeflate = 8;
// The format's largest window, which every stream of this engine states
// and which the inflater keeps as history.
inline constexpr unsigned kWindowBits = 15;
inline constexpr unsigned kWindowSize = 1u << kWindowBits;  // history a match may reach
inline constexpr unsigned kBufferSize = 2 * kWindowSize;    // the sliding buffer
inline constexpr unsigned kMinLookahead = kMaxMatch + kMinMatch + 1;
// The farthest a match may reach back: a little less than the window, so
// that a match search never needs bytes that a slide has dropped.
inline constexpr unsigned kMaxDistance = kWindowSize - kMinLookahead;
inline constexpr unsigned kHashBits = 15;
inline constexpr unsigned kHashSize = 1u << kHashBits;
// A block is cut once it holds this many symbols.
inline constexpr unsigned kSymbolsPerBlock = (1u << 14) - 1;
// Lazy levels drop 3-byte matches farther back than this: they cost more
// bits than the three literals they replace, most of the time.
inline constexpr unsigned kTooFar = 4096;

enum class Parse { stored, greedy, lazy };

// How hard each level searches.  For the greedy levels 1-3, `lazy` is their
// insertLimit instead (below).
struct LevelConfig {
  std::uint16_t good;   // a previous match this long cuts the chain search to a quarter
  std::uint16_t lazy;   // stop looking for a better match after one this long
  std::uint16_t nice;   // stop searching a chain once a match is this long
  std::uint16_t chain;  // the most chain entries a search visits
  Parse parse;
};

inline constexpr std::array<LevelConfig, kMaxLevel + 1> kLevels = {{
    {0, 0, 0, 0, Parse::stored},
    {4, 4, 8, 4, Parse::greedy},
    {4, 5, 16, 8, Parse::greedy},
    {4, 6, 32, 32, Parse::greedy},
    {4, 4, 16, 16, Parse::lazy},
    {8, 16, 32, 32, Parse::lazy},
    {8, 16, 128, 128, Parse::lazy},
    {8, 32, 128, 256, Parse::lazy},
    {32, 128, 258, 1024, Parse::lazy},
    {32, 258, 258, 4096, Parse::lazy},
}};

constexpr const LevelConfig& levelConfig(int level) {
  return kLevels[static_cast<std::size_t>(level)];
}
constexpr bool isLazy(int level) {
  return levelConfig(level).parse == Parse::lazy;
}

// The longest match whose positions all enter the hash chains; a longer one
// enters only its first.  The greedy levels leave a long match's inner
// positions out, which is where they save their time; the lazy levels enter
// every position.
constexpr unsigned insertLimit(const LevelConfig& config) {
  return config.parse == Parse::lazy ? kMaxMatch : config.lazy;
}

// The least insertion limit of the levels that match.
constexpr unsigned leastInsertLimit() {
  unsigned least = kMaxMatch;
  for (const LevelConfig& config : kLevels) {
    if (config.parse != Parse::stored && insertLimit(config) < least) {
      least = insertLimit(config);
    }
  }
  return least;
}

}  // namespace qorlib::deflate

#endif  // QORLIB_DEFLATE_CONSTANTS_H_
