// Decodes a stretch of a deflate stream that starts at a block far from the
// stream's start, before the 32 KiB ahead of it are known.  Each output
// symbol is a byte (0-255) or a marker standing for a byte of that unknown
// window (kFirstMarker + its position in the window, the oldest first);
// once the window is known, `resolveMarkers` turns the symbols into bytes.
// The decoder keeps to valid data: anything it cannot take stops it as
// failed, and the one-thread inflater then gives the verdict.
#ifndef QORLIB_INFLATE_MARKER_DECODER_H_
#define QORLIB_INFLATE_MARKER_DECODER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "qorlib/inflate/block_finder.h"

namespace qorlib::inflate {

inline constexpr std::uint32_t kFirstMarker = 256;
inline constexpr std::size_t kMarkedWindow = std::size_t{1} << 15;

struct MarkedStretch {
  enum class End {
    boundary,    // at a block's start at or after the stop
    last_block,  // at the end of the stream's last block
    failed,      // damaged, past the data, or past the room for output
  };
  End end = End::failed;
  std::uint64_t end_bit = 0;
  std::size_t size = 0;  // symbols written
  // The oldest window position any marker stands for; kMarkedWindow if none.
  std::size_t oldest_marker = kMarkedWindow;
  // No marker lies at or after this symbol: most of a stretch's matches
  // soon reach back only into the stretch itself.
  std::size_t marked_end = 0;
};

class MarkerDecoder {
 public:
  // Room for `capacity` symbols of output.  Throws std::bad_alloc.
  explicit MarkerDecoder(std::size_t capacity);
  // The memory a decoder with room for `capacity` symbols takes.
  static std::size_t bytesFor(std::size_t capacity);

  // Decodes whole blocks from `start_bit` of `data` (followed by
  // kBitCursorPadding readable bytes) until the first block boundary at or
  // after `stop_bit` that opens a non-final dynamic block, or the end of
  // the last block.
  MarkedStretch decode(std::span<const std::uint8_t> data, std::uint64_t start_bit,
                       std::uint64_t stop_bit);

  std::span<const std::uint16_t> symbols(const MarkedStretch& stretch) const {
    return {symbols_.get(), stretch.size};
  }

 private:
  bool decodeCodes(BitCursor& in, const DecodeTable& lit_len, const DecodeTable& distance,
                   MarkedStretch& stretch);
  bool copyStored(BitCursor& in, MarkedStretch& stretch);

  std::size_t capacity_;
  std::unique_ptr<std::uint16_t[]> symbols_;
  DynamicCodes codes_;
};

// Writes `symbols` as bytes into `out` (as long), markers taken from the
// data before the stretch, of which `before` holds the last bytes (all of
// them when it is shorter than the window).  False when a marker stands for
// a byte before the data's start, which the stream may not reach.  Only the
// symbols before `stretch.marked_end` need `before`: `narrowUnmarked` writes
// the others, on any thread.
bool resolveMarkers(std::span<const std::uint16_t> symbols, const MarkedStretch& stretch,
                    std::span<const std::uint8_t> before, std::span<std::uint8_t> out);
void narrowUnmarked(std::span<const std::uint16_t> symbols, const MarkedStretch& stretch,
                    std::span<std::uint8_t> out);

}  // namespace qorlib::inflate

#endif  // QORLIB_INFLATE_MARKER_DECODER_H_
