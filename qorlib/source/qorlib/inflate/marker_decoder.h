// Decodes a stretch of a deflate stream that starts at a block far from the
// stream's start, before the 32 KiB ahead of it are known.  Each output
// symbol is a byte (0-255) or a marker standing for a byte of that unknown
// window (kFirstMarker + its position in the window, the oldest first);
// once the window is known, `resolveMarkers` turns the symbols into bytes.
// The decoder writes bytes instead, with the one-thread inflater's fast
// loop, as soon as it may: once the window becomes known while it decodes
// (it resolves what it wrote so far, and goes on as the one-thread inflater
// would), or once the last 32 KiB decoded hold no marker (nothing later can
// reach the unknown window).  The decoder keeps to valid data:
// anything it cannot take stops it as failed, and the one-thread inflater
// then gives the verdict.
#ifndef QORLIB_INFLATE_MARKER_DECODER_H_
#define QORLIB_INFLATE_MARKER_DECODER_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "qorlib/deflate/zlib_wrapper.h"
#include "qorlib/inflate/block_finder.h"
#include "qorlib/inflate/fast_loop.h"
#include "qorlib/inflate/window.h"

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
  // soon reach back only into the stretch itself.  The data from here on is
  // written as bytes by the decoder; before it, by `resolveMarkers`.  0
  // once the decoder resolved the markers itself.
  std::size_t marked_end = 0;
  // The checksum of the first `summed` bytes, taken block by block while
  // they are at hand, where all the data before them is known.
  deflate::Adler32 sum;
  std::size_t summed = 0;
};

// The data before a stretch (its last 32 KiB or all of it), once some other
// thread knows it; asked now and then while the stretch is decoded.
using WindowSource = std::function<std::optional<std::span<const std::uint8_t>>()>;

class MarkerDecoder {
 public:
  // Room for `capacity` symbols of output.  Throws std::bad_alloc.
  explicit MarkerDecoder(std::size_t capacity);
  ~MarkerDecoder();
  MarkerDecoder(const MarkerDecoder&) = delete;
  MarkerDecoder& operator=(const MarkerDecoder&) = delete;
  // The memory a decoder with room for `capacity` symbols takes.
  static std::size_t bytesFor(std::size_t capacity);

  // Decodes whole blocks from `start_bit` of `data` (followed by
  // kBitCursorPadding readable bytes) until the first block boundary at or
  // after `stop_bit` that opens a non-final dynamic block, or the end of
  // the last block.  Where `window` tells the data before the stretch, the
  // decoder resolves the markers itself, or fails the stretch where they
  // stand for bytes before the data's start.
  MarkedStretch decode(std::span<const std::uint8_t> data, std::uint64_t start_bit,
                       std::uint64_t stop_bit, const WindowSource& window = {});

  // The symbols before the marked end, the only ones `resolveMarkers` needs.
  std::span<const std::uint16_t> symbols(const MarkedStretch& stretch) const {
    return {symbols_.get(), std::min(stretch.marked_end, stretch.size)};
  }
  // The stretch's data: final from the marked end on.
  std::span<std::uint8_t> bytes(const MarkedStretch& stretch) const {
    return {bytes_.get(), stretch.size};
  }

 private:
  // How decoding a block's codes stopped.
  enum class Codes { end_of_block, failed, window_known };

  template <class Symbol>
  bool decodeBlock(BitCursor& in, MarkedStretch& stretch);
  template <class Symbol>
  Codes decodeCodes(BitCursor& in, const DecodeTable& lit_len, const DecodeTable& distance,
                    MarkedStretch& stretch);
  bool windowKnown();
  bool switchToBytes(MarkedStretch& stretch);
  FastStop runFastLoop(BitCursor& in, const DecodeTable& lit_len, const DecodeTable& distance,
                       std::size_t& at);
  template <class Symbol>
  bool copyStored(BitCursor& in, MarkedStretch& stretch);
  template <class Symbol>
  Symbol* output();
  void narrowAfterMarkers(const MarkedStretch& stretch);

  std::size_t capacity_;
  std::unique_ptr<std::uint16_t[]> symbols_;
  std::unique_ptr<std::uint8_t[]> bytes_;
  // The fast loop's view of the bytes.
  Window window_;
  FastForm fast_form_;
  DynamicCodes codes_;
  // While decoding: where the window may come from, the window once known,
  // and whether bytes are written.
  const WindowSource* source_ = nullptr;
  std::optional<std::span<const std::uint8_t>> before_;
  bool narrow_ = false;
};

// Writes `symbols` (those before the marked end) as bytes into `out`,
// markers taken from the data before the stretch, of which `before` holds
// the last bytes (all of them when it is shorter than the window).  False
// when a marker stands for a byte before the data's start, which the
// stream may not reach.
bool resolveMarkers(std::span<const std::uint16_t> symbols, const MarkedStretch& stretch,
                    std::span<const std::uint8_t> before, std::span<std::uint8_t> out);

}  // namespace qorlib::inflate

#endif  // QORLIB_INFLATE_MARKER_DECODER_H_
