// Reading a file in pieces of a fixed size, as the streaming packer and
// unpacker do, and the output buffer that goes with such a piece.
#ifndef QORLIB_INTERNAL_CHUNK_READER_H_
#define QORLIB_INTERNAL_CHUNK_READER_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "qorlib/buffer.h"
#include "qorlib/io/file.h"
#include "qorlib/torva/stream.h"

namespace qorlib::internal {

// Large enough that system calls and the engines' per-call work stay a small
// part of the cost, small enough that the buffers are a small part of the
// memory.
inline constexpr std::size_t kChunk = std::size_t{1} << 20;

// Reads a file in chunks, up to a given total, telling `progress` of each.
class ChunkReader {
 public:
  ChunkReader(const io::File& file, std::uint64_t total, const torva::ReadProgress& progress);

  // The next chunk; empty once the total is read or the file has ended.
  std::span<const std::uint8_t> next() { return nextInto(buffer_.span()); }
  // The same, read into `buffer` (no more than it holds, and it holds at
  // least a byte) rather than into the reader's own buffer, which is then
  // never touched.
  std::span<const std::uint8_t> nextInto(std::span<std::uint8_t> buffer);
  std::span<std::uint8_t> buffer() { return buffer_.span(); }

  // How many bytes of the total the file did not hold.
  std::uint64_t missing() const { return ended_ ? total_ - done_ : 0; }

  void report() const;

  std::uint64_t done() const { return done_; }
  void countZeros(std::uint64_t count) { done_ += count; }

 private:
  const io::File& file_;
  std::uint64_t total_;
  const torva::ReadProgress& progress_;
  ByteBuffer buffer_;
  std::uint64_t done_ = 0;
  bool ended_ = false;
};

// An output buffer for about `expected` bytes of result: small results take
// no more memory than they need, large ones get a whole chunk.
std::size_t outputChunkFor(std::uint64_t expected);

}  // namespace qorlib::internal

#endif  // QORLIB_INTERNAL_CHUNK_READER_H_
