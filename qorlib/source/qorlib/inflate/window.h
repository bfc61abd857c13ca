// The decoded data: the last 32 KiB that matches copy from, followed by what
// has been decoded since, part of which may not have been handed out yet.
// The decoder writes at the cursor up to a limit that the caller's output
// room sets; a step that starts before the limit may pass it by one match,
// into slack kept beyond the buffer's end.  Once the buffer is full and all
// is handed out, the last 32 KiB slide to the front.
#ifndef QORLIB_INFLATE_WINDOW_H_
#define QORLIB_INFLATE_WINDOW_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "qorlib/deflate/zlib_wrapper.h"

namespace qorlib::inflate {

class Window {
 public:
  // The farthest a distance may reach, and so the history kept.
  static constexpr std::size_t kHistory = std::size_t{1} << 15;
  // Decoded between two slides.
  static constexpr std::size_t kChunk = std::size_t{1} << 18;
  // Past the limit: one longest match plus the widest copy's overshoot, and
  // a few literals that the fast loop decodes in one round.
  static constexpr std::size_t kSlack = 512;

  Window();

  // Takes `data`'s last kHistory bytes as decoded before the stream, for
  // matches to copy from; they are neither handed out nor summed.  Only
  // before anything is decoded.
  void preset(std::span<const std::uint8_t> data);

  // Hands out what is decoded and not yet handed out, as far as `out`
  // holds; returns how much.
  std::size_t deliver(std::span<std::uint8_t> out);
  std::size_t pending() const { return static_cast<std::size_t>(cursor_ - delivered_); }

  // Sets the limit `room` bytes past the cursor, or at the buffer's end if
  // that comes first; slides first when the buffer is full and nothing is
  // pending.
  void limitTo(std::size_t room);
  bool atLimit() const { return cursor_ >= limit_; }

  std::uint8_t* cursor() { return cursor_; }
  void setCursor(std::uint8_t* cursor) { cursor_ = cursor; }
  std::uint8_t* limit() const { return limit_; }
  // How far back a distance may reach: the data so far, or the whole
  // history once it is full (it then holds exactly the largest distance).
  std::size_t reach() const { return static_cast<std::size_t>(cursor_ - buffer_.get()); }

  void put(std::uint8_t byte) { *cursor_++ = byte; }
  // A match at `distance` (at most `reach()`), byte by byte.
  void copyMatch(std::size_t distance, std::size_t length);

  // The Adler-32 of all the data decoded so far.
  std::uint32_t checksum();

 private:
  void sumUpToCursor();

  std::unique_ptr<std::uint8_t[]> buffer_;
  std::uint8_t* cursor_;
  std::uint8_t* delivered_;
  std::uint8_t* summed_;
  std::uint8_t* limit_;
  deflate::Adler32 adler_;
};

}  // namespace qorlib::inflate

#endif  // QORLIB_INFLATE_WINDOW_H_
