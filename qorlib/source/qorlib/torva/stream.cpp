/*
 * Packing runs the deflate engine in a loop between a chunk reader and the caller's sink, so one
 * output buffer is reused for the whole stream. The sizes are known only once the engine reports
 * that it is done, which is why they are the return value. Unpacking and the thread count are
 * passed straight on to the internal engines.
 */
#include "qorlib/torva/stream.h"

#include "qorlib/buffer.h"
#include "qorlib/deflate/deflater.h"
#include "qorlib/inflate/chunked_inflater.h"
#include "qorlib/internal/chunk_reader.h"
#include "qorlib/internal/container_input.h"
#include "qorlib/internal/contract.h"
#include "qorlib/internal/stream_unpack.h"
#include "qorlib/internal/torva_layout.h"
#include "qorlib/level.h"
#include "qorlib/torva/zlib_adapter.h"

namespace qorlib::torva {

namespace {

using internal::ChunkReader;
using internal::kMaxLength;
using internal::outputChunkFor;

// Counts a stream's length as it grows; a container cannot state more.
void countStreamBytes(std::uint64_t& length, std::size_t piece) {
  length += piece;
  if (length > kMaxLength) {
    throw OutputTooLargeError("Compressed data exceeds 4294967295 bytes");
  }
}

}  // namespace

ContainerSizes compressTORVAstream(const io::File& srcfile, int level, const ByteSink& sink,
                                   const ReadProgress& progress, unsigned threads) {
  QORLIB_EXPECTS(isLevel(level));
  const std::uint32_t size = internal::packableSize(srcfile);
  if (size == 0) {
    srcfile.rawRead({});  // an empty file is the read error, as when packing it whole
  }
  deflate::Deflater engine(level, threads, {}, size);
  ChunkReader reader(srcfile, size, progress);
  ByteBuffer output = ByteBuffer::uninitialized(outputChunkFor(size));
  std::span<const std::uint8_t> input;
  bool last = false;
  std::uint64_t stream_length = 0;
  for (;;) {
    // The engine may stop with input left over when the output buffer is full, so the next chunk
    // is read only once this one is used up.
    if (input.empty() && !last) {
      input = reader.next();
      // An empty chunk means the file ended before `size`. Once `last` is set, further rounds only
      // drain the engine.
      last = input.empty() || reader.done() == size;
    }
    const deflate::Step step = engine.run(input, output.span(), last);
    input = input.subspan(step.consumed);
    if (step.produced != 0) {
      // Counted before the sink sees it, so a piece that would pass the limit is never handed out.
      countStreamBytes(stream_length, step.produced);
      sink(output.span().first(step.produced));
    }
    if (step.done) {
      // The reader's count, not `size`, is returned, so a file that shrank states what was really
      // packed.
      return {static_cast<std::uint32_t>(stream_length), static_cast<std::uint32_t>(reader.done())};
    }
  }
}

unsigned compressionThreads(int level, std::uint64_t size, unsigned threads) {
  QORLIB_EXPECTS(isLevel(level));
  return deflate::Deflater::usableThreads(level, threads, {}, size);
}

std::uint64_t uncompressTORVAstream(const io::File& f, const ByteSink& sink,
                                    const ReadProgress& progress, unsigned threads) {
  return internal::unpackStream(f, sink, progress, threads, {}, inflate::kFewestChunkedThreads);
}

}  // namespace qorlib::torva
