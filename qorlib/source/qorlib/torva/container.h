// Packing data into TORVA containers and unpacking them, from byte buffers
// and from whole open files.
//
// Every result is a new buffer that the caller owns; inputs are only read.
// Any operation can also throw std::bad_alloc when memory runs out.  The
// library never opens, writes or closes a file and never prints.
#ifndef QORLIB_TORVA_CONTAINER_H_
#define QORLIB_TORVA_CONTAINER_H_

#include <cstdint>
#include <span>

#include "qorlib/buffer.h"
#include "qorlib/io/file.h"

namespace qorlib::torva {

// Returns the container for `buf`: the 16-byte header, then the zlib stream
// that zlibCompress makes of `buf` at `level`.
// Preconditions, checked as contract assertions that end the process:
// `level` is 0 to 9 and `buf` holds at most 4294967295 bytes.
// Throws OutputTooLargeError when the stream would pass 4294967295 bytes,
// std::bad_alloc when memory runs out.
ByteBuffer compressTORVA(std::span<const std::uint8_t> buf, int level);

// Inflates `buf`, a container's payload.  `destlen`, the expected length of
// the data, only sizes the first output buffer; the result is as long as the
// stream's data whatever `destlen` says.  Throws as zlibUncompress does:
// ZlibError for a damaged payload, OutputTooLargeError above 4294967295
// bytes of output.
ByteBuffer uncompressTORVA(std::span<const std::uint8_t> buf, std::uint32_t destlen);

// Packs the data of `srcfile` into a container: what one read from the
// current position takes, up to the stream's size (its end position), so a
// stream that is not at its start gives its rest, and one that shrank
// meanwhile what it still holds: the bytes compressTORVAstream packs.  The
// stream stays open, positioned where the read ended.
// Throws io::IOError when the size query or the read fails,
// TORVAException "File too large" when the file holds more than 4294967295
// bytes (before anything is allocated or read), Error "rawRead must take a
// non-empty buffer" for an empty file, and what compressTORVA throws.
// `level` must be 0 to 9 (contract assertion).
ByteBuffer compressTORVAfile(io::File srcfile, int level);

// Reads a container from the current position of `f` (the 16-byte header,
// then compressed_size payload bytes, nothing after them) and returns the
// unpacked data.  A file that ends inside the payload is read as if the
// missing bytes were zero, without allocating them.  The stream stays open,
// positioned where the reads ended.
// Throws TORVAException "Not a TORVA file" when fewer than 16 bytes can be
// read (its magic all zero) or the magic is wrong (its magic the bytes
// found), Error "rawRead must take a non-empty buffer" when compressed_size
// is 0, io::IOError when a read fails, and what uncompressTORVA throws.
ByteBuffer uncompressTORVAfile(io::File f);

}  // namespace qorlib::torva

#endif  // QORLIB_TORVA_CONTAINER_H_
