// The streaming unpacker behind uncompressTORVAstream, with the sizes of the
// chunks that threads inflate and the fewest threads worth chunking for as
// parameters, so that tests can cut small payloads into many chunks.
#ifndef QORLIB_INTERNAL_STREAM_UNPACK_H_
#define QORLIB_INTERNAL_STREAM_UNPACK_H_

#include <cstdint>

#include "qorlib/inflate/chunked_inflater.h"
#include "qorlib/io/file.h"
#include "qorlib/torva/stream.h"

namespace qorlib::internal {

// The container's payload, inflated in chunks of `sizes` on up to `threads`
// threads where the payload is large enough for at least `fewest_chunked`
// of them, else with the decoding on a second thread where one is offered,
// else on the calling thread alone.  Returns and throws as
// uncompressTORVAstream does.
std::uint64_t unpackStream(const io::File& f, const torva::ByteSink& sink,
                           const torva::ReadProgress& progress, unsigned threads,
                           inflate::ChunkSizes sizes, unsigned fewest_chunked);

}  // namespace qorlib::internal

#endif  // QORLIB_INTERNAL_STREAM_UNPACK_H_
