// Inflates one zlib stream on several threads.  The compressed data is cut
// into chunks; each thread finds the first block that starts in a chunk and
// decodes from there to the first block start in the next chunk, not yet
// knowing the 32 KiB before it.  Each chunk hands its last 32 KiB to the
// next, which fills in its unknown bytes with them, as soon as they come,
// and sums its data.  The calling thread accepts the chunks in order: a
// chunk counts only if it starts exactly where the data accepted so far
// ends, and then its data and checksum follow that data's.  Anything else
// (a chunk that does not join, damaged data, a chunk too large for its
// room, a stream too short for the threads) hands the rest to the
// one-thread inflater at the last accepted block, so the outcome, data or
// error, is always the one-thread inflater's.
#ifndef QORLIB_INFLATE_CHUNKED_INFLATER_H_
#define QORLIB_INFLATE_CHUNKED_INFLATER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "qorlib/inflate/inflater.h"

namespace qorlib::inflate {

// Fills the buffer with the stream's next bytes and returns how many; 0
// once the stream's bytes are all read.
using StreamReader = std::function<std::size_t(std::span<std::uint8_t>)>;
// Takes the next piece of data.
using DataWriter = std::function<void(std::span<const std::uint8_t>)>;

// The fewest threads offered at which a stream is cut into chunks.  Chunks
// cost more than one thread's decoding in all (16-bit symbols until a
// chunk's window is known, fresh output pages, the copy out): on two
// processors their CPU time was 2-4 times one thread's, and the busier of
// two chunk threads still did 0.6-0.75 of one thread's decoding.  Below
// four, one thread decoding beside the one that sums and hands on the data
// does better.
inline constexpr unsigned kFewestChunkedThreads = 4;

struct ChunkSizes {
  // Compressed bytes a thread takes at a time; the stream is split only when
  // it holds at least two chunks for each thread.
  std::size_t input = std::size_t{1} << 20;
  // Data a chunk may decode to before it is handed to one thread (a chunk
  // of zeros expands a thousandfold); two bytes a symbol while decoding.
  std::size_t output = std::size_t{8} << 20;
};

struct ChunkedOutcome {
  // As the last run of an Inflater(15) fed the whole stream: `more` when the
  // stream's bytes ended before the stream did.
  Status status = Status::more;
  std::uint64_t produced = 0;
  bool operator==(const ChunkedOutcome&) const = default;
};

// The memory the work on `threads` threads takes beyond the one-thread
// inflater's, all of it taken before the first chunk is decoded: for each
// of threads + 1 chunks in flight, two input chunks, three bytes for each
// byte of output room and a window (26.3 MiB with the default sizes),
// threads + 3 input chunks held as read, the chunks' tails, and the
// threads' stacks.  The threads start
// only where 8 MiB more could be had too, left to the caller.
std::size_t bytesFor(unsigned threads, ChunkSizes sizes = {});

// The threads worth taking for a stream of `length` compressed bytes: at
// most `threads`, at most one for every two chunks, and no more than keep
// bytesFor within the budget the packer keeps to (8 threads with the
// default sizes); 1 means the one-thread inflater.
unsigned usableThreads(unsigned threads, std::uint64_t length, ChunkSizes sizes = {});

// Reads a zlib stream through `read`, handing its data to `write` in order,
// on `threads` threads and the calling one.  Where the memory of bytesFor
// or the threads cannot be had it runs on the calling thread, holding no
// more than two input chunks.  Throws what `read` and `write` throw.
ChunkedOutcome inflateOnThreads(const StreamReader& read, const DataWriter& write, unsigned threads,
                                ChunkSizes sizes = {});

}  // namespace qorlib::inflate

#endif  // QORLIB_INFLATE_CHUNKED_INFLATER_H_
