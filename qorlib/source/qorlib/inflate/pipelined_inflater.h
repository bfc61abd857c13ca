// Inflates one zlib stream on a worker thread while the calling thread
// reads the stream, sums the data and hands it on, so that the decoding
// runs beside the checksum and beside whatever the caller does with the
// data (writing it out).  The data passes through a small ring of output
// buffers.  Reading and handing on stay on the calling thread, so that what
// they throw reaches the caller as it does from a loop on one thread; the
// worker only decodes, into memory taken before it starts.
#ifndef QORLIB_INFLATE_PIPELINED_INFLATER_H_
#define QORLIB_INFLATE_PIPELINED_INFLATER_H_

#include <cstddef>
#include <optional>

#include "qorlib/inflate/chunked_inflater.h"
#include "qorlib/inflate/inflater.h"

namespace qorlib::inflate {

// Output buffers in the ring: one the worker fills, one the calling thread
// hands on, and one ready between them, so that neither waits for the other
// at every buffer.
inline constexpr std::size_t kRingBuffers = 3;
// Stream bytes the calling thread reads ahead at a time, in two buffers:
// one the worker decodes, one ready for it.
inline constexpr std::size_t kReadAhead = std::size_t{256} << 10;

// Reads a zlib stream (a window of up to 32 KiB) through `read` and hands
// its data to `write` in order, in pieces of at most `piece` bytes; the
// decoding runs on a worker thread.  Returns how the stream ended, as the
// last run of an Inflater(15) fed the whole stream does: `more` when the
// stream's bytes ended before the stream did, `data_error` for a checksum
// that does not match the data, judged here.  Takes kRingBuffers buffers
// of `piece` bytes, two of kReadAhead, an inflater and a thread; where
// those cannot be had it returns nothing, having read and written nothing.
// Throws what `read` and `write` throw, after stopping the worker.
std::optional<Status> inflateBeside(const StreamReader& read, const DataWriter& write,
                                    std::size_t piece);

}  // namespace qorlib::inflate

#endif  // QORLIB_INFLATE_PIPELINED_INFLATER_H_
