// The compression levels the library takes, as zlib numbers them.
#ifndef QORLIB_LEVEL_H_
#define QORLIB_LEVEL_H_

namespace qorlib {

// Level 0 stores; kMaxLevel searches hardest.
inline constexpr int kMinLevel = 0;
inline constexpr int kMaxLevel = 9;

constexpr bool isLevel(int level) {
  return level >= kMinLevel && level <= kMaxLevel;
}

}  // namespace qorlib

#endif  // QORLIB_LEVEL_H_
