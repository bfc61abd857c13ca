// The decoded data that matches copy from, and where the decoder writes.
// The window keeps the last 32 KiB of the data in its own buffer.  The
// decoder writes either into that buffer, followed by the data decoded since
// (part of which may not have been handed out yet), or straight into the
// caller's output when it has room enough, so that the data is written once;
// the last 32 KiB of such an output are then kept in the buffer.
//
// The decoder writes at the cursor up to a limit.  The fast loop stops at
// its own limit and may pass it by one round, into slack: beyond the
// buffer's end, or short of the end of the caller's output.  Once the buffer
// is full and all is handed out, its last 32 KiB slide to the front.
#ifndef QORLIB_INFLATE_WINDOW_H_
#define QORLIB_INFLATE_WINDOW_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "qorlib/deflate/constants.h"
#include "qorlib/deflate/zlib_wrapper.h"

namespace qorlib::inflate {

class Window {
 public:
  // The farthest a distance may reach, and so the history kept.
  static constexpr std::size_t kHistory = deflate::kWindowSize;
  // Decoded into the buffer between two slides.
  static constexpr std::size_t kChunk = std::size_t{1} << 18;
  // Past the fast loop's limit: one longest match plus the widest copy's
  // overshoot, and a few literals that the fast loop decodes in one round.
  static constexpr std::size_t kSlack = 512;

  Window();

  // Takes `data`'s last kHistory bytes as decoded before the stream, for
  // matches to copy from; they are neither handed out nor summed.  Only
  // before anything is decoded.
  void preset(std::span<const std::uint8_t> data);

  // Decoding into the buffer.  Hands out what is decoded there and not yet
  // handed out, as far as `out` holds; returns how much.
  std::size_t deliver(std::span<std::uint8_t> out);
  std::size_t pending() const { return static_cast<std::size_t>(cursor_ - delivered_); }
  // Sets the limit `room` bytes past the cursor, or at the buffer's end if
  // that comes first; slides first when the buffer is full and nothing is
  // pending.
  void limitTo(std::size_t room);

  // Decoding straight into `out`, while nothing is pending, until
  // `keepHistory`, which returns how much was written there.
  void writeInto(std::span<std::uint8_t> out);
  std::size_t keepHistory();

  bool atLimit() const { return cursor_ >= limit_; }
  bool atFastLimit() const { return cursor_ >= fast_limit_; }
  std::uint8_t* cursor() { return cursor_; }
  void setCursor(std::uint8_t* cursor) { cursor_ = cursor; }
  std::uint8_t* limit() const { return limit_; }
  std::uint8_t* fastLimit() const { return fast_limit_; }

  // The data a distance may reach: from `near()` up to the cursor, and
  // before that `far()`, kept apart.
  const std::uint8_t* near() const { return near_; }
  std::span<const std::uint8_t> far() const { return far_; }
  // How far back a distance may reach: the data so far, or at least the
  // largest distance once there is that much.
  std::size_t reach() const { return static_cast<std::size_t>(cursor_ - near_) + far_.size(); }

  void put(std::uint8_t byte) { *cursor_++ = byte; }
  // Copies the match at `distance` (at most `reach()`) byte by byte, as much
  // of its `length` as the limit lets; returns how much.
  std::size_t copyMatch(std::size_t distance, std::size_t length);

  // The Adler-32 of all the data decoded so far.
  std::uint32_t checksum();
  // From now on the data is not summed: a caller that sums it elsewhere
  // asked for that.
  void stopSumming() { summing_ = false; }
  bool summing() const { return summing_; }

 private:
  void sumUpToCursor();
  void hold(std::span<const std::uint8_t> data);
  void writeIntoBuffer(std::uint8_t* end);

  std::unique_ptr<std::uint8_t[]> buffer_;
  std::uint8_t* cursor_;
  std::uint8_t* delivered_;
  std::uint8_t* summed_;
  std::uint8_t* limit_;
  std::uint8_t* fast_limit_;
  std::uint8_t* near_;
  std::span<const std::uint8_t> far_;
  deflate::Adler32 adler_;
  bool summing_ = true;
};

}  // namespace qorlib::inflate

#endif  // QORLIB_INFLATE_WINDOW_H_
