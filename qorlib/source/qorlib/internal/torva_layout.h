// The byte layout of a TORVA container header, in one place:
//   offset 0, 8 bytes   magic (TORVA_header::DEFAULTMAGIC)
//   offset 8, 4 bytes   compressed size, little-endian
//   offset 12, 4 bytes  uncompressed size, little-endian
// followed by the zlib payload.
#ifndef QORLIB_INTERNAL_TORVA_LAYOUT_H_
#define QORLIB_INTERNAL_TORVA_LAYOUT_H_

#include <cstddef>
#include <cstdint>

namespace qorlib::internal {

inline constexpr std::size_t kMagicOffset = 0;
inline constexpr std::size_t kCompressedSizeOffset = 8;
inline constexpr std::size_t kUncompressedSizeOffset = 12;
inline constexpr std::size_t kHeaderSize = 16;

// Both header sizes are unsigned 32-bit, so no container length may pass this.
inline constexpr std::uint64_t kMaxLength = 0xFFFFFFFF;

// Reads 4 bytes least significant first, independent of the host's byte order.
constexpr std::uint32_t loadLittleEndian32(const std::uint8_t* bytes) noexcept {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// Stores `value` in 4 bytes, least significant first.
constexpr void storeLittleEndian32(std::uint32_t value, std::uint8_t* bytes) noexcept {
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

// The room that zlib's compress2 is given for a stream of `n` data bytes:
// n + ceil(n / 1024) + 12.  It decides bytes of the container, not only
// memory: at level 0 zlib cuts the data into stored blocks by the room it
// has, so whatever packs or checks containers offers exactly this much.
constexpr std::uint64_t compressDestinationSize(std::uint64_t n) noexcept {
  return n + (n + 1023) / 1024 + 12;
}

}  // namespace qorlib::internal

#endif  // QORLIB_INTERNAL_TORVA_LAYOUT_H_
