/*
 * Keeps a set of pointers over its own buffer or the caller's output, so that decoding, handing
 * out and summing each advance separately. In the buffer, limitTo opens room, the decoder moves
 * the cursor and deliver drains what it wrote; for direct output, writeInto comes first and
 * keepHistory last. Summing is put off: bytes past summed_ join the checksum only when the cursor
 * is about to move elsewhere or the value is asked for.
 */
#include "qorlib/inflate/window.h"

#include <algorithm>
#include <cstring>

namespace qorlib::inflate {

namespace {

constexpr std::size_t kEnd = Window::kHistory + Window::kChunk;

}  // namespace

Window::Window() : buffer_(new std::uint8_t[kEnd + kSlack]) {
  writeIntoBuffer(buffer_.get());
}

// Decoding goes on in the buffer, after its first `end` bytes.
void Window::writeIntoBuffer(std::uint8_t* end) {
  cursor_ = end;
  delivered_ = end;
  summed_ = end;
  limit_ = end;
  fast_limit_ = end;
  near_ = buffer_.get();
  far_ = {};
}

void Window::preset(std::span<const std::uint8_t> data) {
  const std::span<const std::uint8_t> kept = data.last(std::min(data.size(), kHistory));
  std::copy(kept.begin(), kept.end(), buffer_.get());
  writeIntoBuffer(buffer_.get() + kept.size());
}

std::size_t Window::deliver(std::span<std::uint8_t> out) {
  // An empty `out` may have no storage at all, which memcpy does not take.
  const std::size_t n = std::min(out.size(), pending());
  std::copy(delivered_, delivered_ + n, out.data());
  delivered_ += n;
  return n;
}

void Window::limitTo(std::size_t room) {
  std::uint8_t* const end = buffer_.get() + kEnd;
  if (cursor_ >= end && pending() == 0) {
    // Must come before the slide, since writeIntoBuffer moves summed_ and unsummed bytes would
    // drop out of the checksum.
    sumUpToCursor();
    std::memmove(buffer_.get(), cursor_ - kHistory, kHistory);
    writeIntoBuffer(buffer_.get() + kHistory);
  }
  // The cursor may stand past `end`, in the slack, with data still pending; max then makes the
  // room 0 instead of a negative difference.
  limit_ = cursor_ + std::min(room, static_cast<std::size_t>(std::max(end, cursor_) - cursor_));
  fast_limit_ = limit_;
}

void Window::writeInto(std::span<std::uint8_t> out) {
  sumUpToCursor();
  far_ = std::span<const std::uint8_t>(buffer_.get(), cursor_);
  near_ = out.data();
  cursor_ = out.data();
  summed_ = cursor_;
  limit_ = cursor_ + out.size();
  // With 512 bytes or fewer the fast limit is the cursor itself, so atFastLimit() holds from the
  // start.
  fast_limit_ = out.size() > kSlack ? limit_ - kSlack : cursor_;
}

std::size_t Window::keepHistory() {
  sumUpToCursor();
  const std::span<const std::uint8_t> written(near_, cursor_);
  hold(written);
  return written.size();
}

// Appends `data` to what the buffer holds, as far as distances may reach.
void Window::hold(std::span<const std::uint8_t> data) {
  std::uint8_t* const begin = buffer_.get();
  const std::uint8_t* held = far_.data() + far_.size();
  if (data.size() >= kHistory) {
    data = data.last(kHistory);
    held = begin;
  } else if (static_cast<std::size_t>(held - begin) + data.size() > kEnd) {
    // Under 32768 new bytes that overflow 294912 mean over 262144 are held, so kHistory bytes can
    // be read back.
    std::memmove(begin, held - kHistory, kHistory);
    held = begin + kHistory;
  }
  std::uint8_t* const end = begin + (held - begin);
  // An empty `data` may have no storage at all, which memcpy does not take.
  std::copy(data.begin(), data.end(), end);
  writeIntoBuffer(end + data.size());
}

std::size_t Window::copyMatch(std::size_t distance, std::size_t length) {
  const std::size_t n = std::min(length, static_cast<std::size_t>(limit_ - cursor_));
  std::uint8_t* to = cursor_;
  std::uint8_t* const end = cursor_ + n;
  const auto near = static_cast<std::size_t>(cursor_ - near_);
  // With 10 bytes near, distance 14 and length 6, four bytes come from the end of far_, and the
  // next loop starts exactly at near_.
  if (distance > near) {
    const std::uint8_t* const far_end = far_.data() + far_.size();
    for (const std::uint8_t* from = far_end - (distance - near); to != end && from != far_end;) {
      *to++ = *from++;
    }
  }
  if (to != end) {
    for (const std::uint8_t* from = to - distance; to != end;) {
      *to++ = *from++;
    }
  }
  cursor_ = end;
  return n;
}

void Window::sumUpToCursor() {
  if (summing_) {
    adler_.update(std::span<const std::uint8_t>(summed_, cursor_));
  }
  summed_ = cursor_;
}

std::uint32_t Window::checksum() {
  sumUpToCursor();
  return adler_.value();
}

}  // namespace qorlib::inflate
