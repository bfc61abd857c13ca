#include "qorlib/inflate/window.h"

#include <algorithm>
#include <cstring>

namespace qorlib::inflate {

namespace {

constexpr std::size_t kEnd = Window::kHistory + Window::kChunk;

}  // namespace

Window::Window()
    : buffer_(new std::uint8_t[kEnd + kSlack]),
      cursor_(buffer_.get()),
      delivered_(cursor_),
      summed_(cursor_),
      limit_(cursor_) {}

void Window::preset(std::span<const std::uint8_t> data) {
  const std::span<const std::uint8_t> kept = data.last(std::min(data.size(), kHistory));
  std::copy(kept.begin(), kept.end(), buffer_.get());
  cursor_ = buffer_.get() + kept.size();
  delivered_ = cursor_;
  summed_ = cursor_;
  limit_ = cursor_;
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
    sumUpToCursor();
    std::uint8_t* const keep = cursor_ - kHistory;
    std::memmove(buffer_.get(), keep, kHistory);
    cursor_ = buffer_.get() + kHistory;
    delivered_ = cursor_;
    summed_ = cursor_;
  }
  limit_ = cursor_ + std::min(room, static_cast<std::size_t>(std::max(end, cursor_) - cursor_));
}

void Window::copyMatch(std::size_t distance, std::size_t length) {
  const std::uint8_t* from = cursor_ - distance;
  for (std::size_t n = 0; n < length; ++n) {
    cursor_[n] = from[n];
  }
  cursor_ += length;
}

void Window::sumUpToCursor() {
  adler_.update(std::span<const std::uint8_t>(summed_, cursor_));
  summed_ = cursor_;
}

std::uint32_t Window::checksum() {
  sumUpToCursor();
  return adler_.value();
}

}  // namespace qorlib::inflate
