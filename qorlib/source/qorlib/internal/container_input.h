// Steps of the file operations of qorlib/torva/container.h, open to tests
// that cannot afford real gigabyte inputs.
#ifndef QORLIB_INTERNAL_CONTAINER_INPUT_H_
#define QORLIB_INTERNAL_CONTAINER_INPUT_H_

#include <cstdint>

#include "qorlib/buffer.h"
#include "qorlib/io/file.h"

namespace qorlib::internal {

// The size of `srcfile` (its end position) as a container length.  Throws
// io::IOError when the size query fails and TORVAException "File too large"
// above 4294967295 bytes.
std::uint32_t packableSize(const io::File& srcfile);

// A payload as far as the file holds it.
struct PayloadRead {
  ByteBuffer bytes;           // the bytes read
  std::uint64_t missing = 0;  // how many of the expected bytes the file lacked
};

// Reads up to `expected` bytes from `f`, committing memory only for the
// bytes that the stream actually delivers.  Throws Error "rawRead must take
// a non-empty buffer" when `expected` is 0, io::IOError when a read fails.
PayloadRead readPayload(const io::File& f, std::uint32_t expected);

}  // namespace qorlib::internal

#endif  // QORLIB_INTERNAL_CONTAINER_INPUT_H_
