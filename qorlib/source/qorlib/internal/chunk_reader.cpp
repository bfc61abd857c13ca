/*
 * Bounds each read by what is left of the total, and takes a short read as the end of the file,
 * after which nothing more is read.
 */
#include "qorlib/internal/chunk_reader.h"

#include <algorithm>

namespace qorlib::internal {

// Holds `file` and `progress` by reference, so both must outlive the reader.
ChunkReader::ChunkReader(const io::File& file, std::uint64_t total,
                         const torva::ReadProgress& progress)
    : file_(file),
      total_(total),
      progress_(progress),
      buffer_(ByteBuffer::uninitialized(std::min<std::uint64_t>(kChunk, total))) {}

std::span<const std::uint8_t> ChunkReader::nextInto(std::span<std::uint8_t> buffer) {
  const std::uint64_t want = std::min<std::uint64_t>(buffer.size(), total_ - done_);
  if (want == 0 || ended_) {
    return {};
  }
  std::span<std::uint8_t> got = file_.rawRead(buffer.first(want));
  ended_ = got.size() < want;
  done_ += got.size();
  report();
  return got;
}

void ChunkReader::report() const {
  if (progress_) {
    progress_(done_, total_);
  }
}

std::size_t outputChunkFor(std::uint64_t expected) {
  constexpr std::uint64_t kSmallest = 4096;
  // 8000 expected gives 8000 + 1000 + 64 = 9064; 1000 gives 1189, raised to 4096.
  return static_cast<std::size_t>(
      std::clamp<std::uint64_t>(expected + expected / 8 + 64, kSmallest, kChunk));
}

}  // namespace qorlib::internal
