// Packing and unpacking whole open files in constant memory: the data moves
// through buffers of a fixed size, and each piece of the result is handed to
// the caller as soon as it is made.  The bytes are exactly those of the
// in-memory operations of qorlib/torva/container.h.
//
// The library never opens, writes or closes a file and never prints: where
// the pieces go is the caller's business.  Memory: about 2 MiB of buffers
// plus zlib's state (about 270 KiB when packing at level 9), whatever the
// size of the data, on one thread.
#ifndef QORLIB_TORVA_STREAM_H_
#define QORLIB_TORVA_STREAM_H_

#include <cstdint>
#include <functional>
#include <span>

#include "qorlib/io/file.h"

namespace qorlib::torva {

// Takes the next piece of a result.  The piece is only lent for the call.
// Whatever the sink throws ends the operation and reaches its caller.
using ByteSink = std::function<void(std::span<const std::uint8_t> piece)>;

// Told, after each read, how many bytes of the input were read so far and
// how many there are to read in all (packing: the file's size; unpacking:
// the payload's stated size).  May be empty.
using ReadProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// The lengths a container states in its header.
struct ContainerSizes {
  std::uint32_t compressed_size = 0;    // length of the zlib stream
  std::uint32_t uncompressed_size = 0;  // length of the data packed

  friend bool operator==(const ContainerSizes&, const ContainerSizes&) = default;
};

// Packs the data of `srcfile`, from its current position, into the zlib
// stream of a container and hands the stream to `sink` piece by piece.  The
// header comes last, as the sizes returned (writeTORVAheader in
// qorlib/torva/header.h makes its bytes): whoever stores the container puts
// those 16 bytes in front of the stream.
//
// Exactly the bytes read are packed: the reads stop at the end of the file
// or at its size as first seen, whichever comes first, so a file that
// shrinks meanwhile gives a shorter container and one that grows is packed
// as it was.  The stream equals compressTORVA's for those bytes at `level`.
// Throws what compressTORVAfile throws for the same file (TORVAException
// "File too large" above 4294967295 bytes before anything is read, Error
// "rawRead must take a non-empty buffer" for a file whose size is 0,
// io::IOError, OutputTooLargeError, ZlibError), and what `sink` throws.
// `level` must be 0 to 9 (contract assertion).
//
// With `threads` above 1 the work is spread over that many threads where it
// pays (beyond about 1 MiB: the parse at levels 4-9, and at level 3 beyond
// 2 MiB; the coding of blocks at levels 1-9); the stream is the same.
// That takes about 7 MiB (13 MiB at level 3) per thread and two more, and
// 1.5 MiB; no more threads are taken than the file has segments, nor more
// than keep that within 256 MiB.  Where threads or that memory cannot be
// had, the work stays on the calling thread.
ContainerSizes compressTORVAstream(const io::File& srcfile, int level, const ByteSink& sink,
                                   const ReadProgress& progress = {}, unsigned threads = 1);

// How many of `threads` compressTORVAstream runs on for a file of `size`
// bytes at `level`: 1 where the file is too short for more to pay.
unsigned compressionThreads(int level, std::uint64_t size, unsigned threads);

// Reads a container from the current position of `f` (the header, then
// compressed_size payload bytes, nothing after them) and hands the unpacked
// data to `sink` piece by piece; returns the data's length.  The outcome,
// data or error, is uncompressTORVAfile's for the same file, the zero
// stand-ins for a payload that ends early included; on an error some of the
// data may have gone to `sink` already, so a caller that must not show a
// partial result holds or discards what it got.
// Throws what uncompressTORVAfile throws, and what `sink` throws.
//
// With `threads` above 1 the data is decoded on a second thread while the
// calling thread reads the payload, checks the data's checksum and hands
// the data to `sink` (which is only ever called on the calling thread);
// that takes about 4.5 MiB more.  With 3 threads or more, a payload of at
// least two MiB for each thread is inflated on that many threads (at most
// 8) instead, reading ahead of the data handed over; that takes about
// 27 MiB for each thread and one more.  The data, its pieces' order and
// the error are the same, though on an error the data handed over before
// it may be less.  Where threads or that memory cannot be had, the work
// stays on the calling thread.
std::uint64_t uncompressTORVAstream(const io::File& f, const ByteSink& sink,
                                    const ReadProgress& progress = {}, unsigned threads = 1);

}  // namespace qorlib::torva

#endif  // QORLIB_TORVA_STREAM_H_
