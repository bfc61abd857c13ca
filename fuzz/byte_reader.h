// Reads a fuzz input front to back, as the targets draw their choices from
// it: once it is used up, every read gives zeros.
#ifndef TORVA_FUZZ_BYTE_READER_H_
#define TORVA_FUZZ_BYTE_READER_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace torva_fuzz {

class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool empty() const { return bytes_.empty(); }
  std::span<const std::uint8_t> rest() const { return bytes_; }

  unsigned byte() {
    if (bytes_.empty()) {
      return 0;
    }
    const unsigned b = bytes_.front();
    bytes_ = bytes_.subspan(1);
    return b;
  }
  unsigned twoBytes() {
    const unsigned low = byte();
    return low | byte() << 8;
  }
  // The next `n` bytes, or as many as are left.
  std::span<const std::uint8_t> take(std::size_t n) {
    const std::span<const std::uint8_t> front = bytes_.first(std::min(n, bytes_.size()));
    bytes_ = bytes_.subspan(front.size());
    return front;
  }
  // A reader of the next `n` bytes, which this one skips.
  ByteReader split(std::size_t n) { return ByteReader(take(n)); }

 private:
  std::span<const std::uint8_t> bytes_;
};

// A piece size: 1 to 32 times a power of four up to 4^7, so 1 byte to
// 512 KiB, small sizes as often as large ones.
inline std::size_t pieceSize(ByteReader& in) {
  const unsigned b = in.byte();
  return std::size_t{(b & 31u) + 1} << (b >> 5 << 1);
}

// One to four piece sizes, used in turn.
inline std::vector<std::size_t> pieceSizes(ByteReader& in) {
  std::vector<std::size_t> out(1 + in.byte() % 4);
  for (auto& s : out) {
    s = pieceSize(in);
  }
  return out;
}

}  // namespace torva_fuzz

#endif  // TORVA_FUZZ_BYTE_READER_H_
