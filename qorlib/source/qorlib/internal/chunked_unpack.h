// The streaming unpacker with the sizes of the chunks that threads inflate
// as a parameter, so that tests can cut small payloads into many chunks.
#ifndef QORLIB_INTERNAL_CHUNKED_UNPACK_H_
#define QORLIB_INTERNAL_CHUNKED_UNPACK_H_

#include <cstdint>

#include "qorlib/inflate/chunked_inflater.h"
#include "qorlib/io/file.h"
#include "qorlib/torva/stream.h"

namespace qorlib::internal {

// uncompressTORVAstream, its threads taking chunks of `sizes`.
std::uint64_t uncompressTORVAstreamInChunks(const io::File& f, const torva::ByteSink& sink,
                                            const torva::ReadProgress& progress, unsigned threads,
                                            inflate::ChunkSizes sizes);

}  // namespace qorlib::internal

#endif  // QORLIB_INTERNAL_CHUNKED_UNPACK_H_
