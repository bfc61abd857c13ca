// The zlib wrapper around a deflate stream: a 2-byte header naming the
// window and the level's class, and the Adler-32 checksum of the data,
// big-endian, after the last block.
#ifndef QORLIB_DEFLATE_ZLIB_WRAPPER_H_
#define QORLIB_DEFLATE_ZLIB_WRAPPER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qorlib::deflate {

inline constexpr std::size_t kZlibHeaderSize = 2;
inline constexpr std::size_t kZlibTrailerSize = 4;

// The header for a 32 KiB window, no preset dictionary, and `level` 0-9.
std::array<std::uint8_t, kZlibHeaderSize> zlibHeader(int level);

// A running Adler-32 checksum.
class Adler32 {
 public:
  void update(std::span<const std::uint8_t> data);
  // Takes in `rest`, the checksum of `rest_length` bytes that follow the data
  // summed so far, as if they had been summed here: so stretches of the data
  // can be summed apart, on any thread, and their sums joined in order.
  void append(const Adler32& rest, std::uint64_t rest_length);
  std::uint32_t value() const { return (b_ << 16) | a_; }

 private:
  std::uint32_t a_ = 1;
  std::uint32_t b_ = 0;
};

std::array<std::uint8_t, kZlibTrailerSize> zlibTrailer(std::uint32_t adler);

}  // namespace qorlib::deflate

#endif  // QORLIB_DEFLATE_ZLIB_WRAPPER_H_
