#include "qorlib/internal/stored_deflater.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace qorlib::internal {

namespace {

// The zlib header of a stream with a 32 KiB window made at level 0: method 8
// (deflate), window 2^15, "fastest" level flag, and check bits that make the
// pair a multiple of 31.
constexpr std::array<std::uint8_t, 2> kStreamHeader{0x78, 0x01};

}  // namespace

StoredDeflater::StoredDeflater()
    : pending_(std::make_unique<std::uint8_t[]>(kPendingRoom)),
      block_(std::make_unique<std::uint8_t[]>(kMaxBlock)),
      adler_(static_cast<std::uint32_t>(adler32(0, nullptr, 0))) {
  stage(kStreamHeader);
}

Step StoredDeflater::run(std::span<const std::uint8_t> input, std::span<std::uint8_t> output,
                         bool last) {
  Step step;
  for (;;) {
    step.produced += sendPending(output.subspan(step.produced));
    if (sent_ < staged_) {
      return step;  // the output is full
    }
    if (sealed_final_) {
      step.finished = true;
      return step;
    }
    takeInput(input.subspan(step.consumed), step);
    const bool more_input = step.consumed < input.size();
    if (block_size_ == kMaxBlock && more_input) {
      sealBlock(false);
    } else if (last && !more_input) {
      sealBlock(true);
    } else {
      return step;  // whether this block is the last one is not known yet
    }
  }
}

void StoredDeflater::takeInput(std::span<const std::uint8_t> input, Step& step) {
  const std::size_t take = std::min(input.size(), kMaxBlock - block_size_);
  if (take != 0) {
    std::memcpy(block_.get() + block_size_, input.data(), take);
  }
  block_size_ += take;
  step.consumed += take;
}

void StoredDeflater::sealBlock(bool final) {
  staged_ = 0;
  sent_ = 0;
  const auto length = static_cast<std::uint16_t>(block_size_);
  const auto complement = static_cast<std::uint16_t>(~length);
  // Stored blocks start on a byte boundary here, so the three header bits
  // (last-block flag, type 00) fill a byte of their own.
  const std::array<std::uint8_t, 5> block_header{
      static_cast<std::uint8_t>(final ? 1 : 0), static_cast<std::uint8_t>(length & 0xFF),
      static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(complement & 0xFF),
      static_cast<std::uint8_t>(complement >> 8)};
  stage(block_header);
  stage({block_.get(), block_size_});
  adler_ =
      static_cast<std::uint32_t>(adler32(adler_, block_.get(), static_cast<uInt>(block_size_)));
  block_size_ = 0;
  if (final) {
    // The Adler-32 of the data, most significant byte first.
    const std::array<std::uint8_t, 4> trailer{
        static_cast<std::uint8_t>(adler_ >> 24), static_cast<std::uint8_t>(adler_ >> 16),
        static_cast<std::uint8_t>(adler_ >> 8), static_cast<std::uint8_t>(adler_)};
    stage(trailer);
    sealed_final_ = true;
  }
}

void StoredDeflater::stage(std::span<const std::uint8_t> bytes) {
  if (!bytes.empty()) {
    std::memcpy(pending_.get() + staged_, bytes.data(), bytes.size());
  }
  staged_ += bytes.size();
}

std::size_t StoredDeflater::sendPending(std::span<std::uint8_t> output) {
  const std::size_t count = std::min(output.size(), staged_ - sent_);
  if (count != 0) {
    std::memcpy(output.data(), pending_.get() + sent_, count);
  }
  sent_ += count;
  return count;
}

}  // namespace qorlib::internal
