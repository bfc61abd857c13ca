// The zlib adapter's building blocks beneath zlibCompress and zlibUncompress,
// for the container code and the tests.
#ifndef QORLIB_INTERNAL_ZLIB_STREAM_H_
#define QORLIB_INTERNAL_ZLIB_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "qorlib/buffer.h"
#include "qorlib/inflate/inflater.h"
#include "qorlib/internal/torva_layout.h"

namespace qorlib::internal {

// Like zlibCompress, but the stream starts `prefix` bytes into the result;
// those bytes are left for the caller to fill.  Lets a container be built
// around the stream without copying it.
// Throws OutputTooLargeError when the stream would pass `max_output` bytes.
ByteBuffer zlibCompressAfter(std::size_t prefix, std::span<const std::uint8_t> data, int level,
                             std::uint64_t max_output = kMaxLength);

// Input for inflation: the bytes at hand followed by `zero_tail` zero bytes
// that are fed without being allocated (a payload that ended early).
struct InflateInput {
  std::span<const std::uint8_t> bytes;
  std::uint64_t zero_tail = 0;
};

// What a run that ended with `step` means to an unpacking loop, as zlib's
// result code: Z_OK to go on, Z_STREAM_END, Z_DATA_ERROR, Z_NEED_DICT, or
// Z_BUF_ERROR for a run that moved nothing with no input to follow (a
// stream cut short).
int loopCodeOf(const inflate::Step& step, bool input_follows);

// The unpacking loop's first output size: the hint, or twice the input plus
// one without one, but at most kFirstSizeRatio times the input plus
// kFirstSizeFloor.  A container's stated length is only a claim: a false one
// must not reserve gigabytes for a small payload.  Deflate data that
// expands more than this grows the output by doubling, as any short guess does.
inline constexpr std::uint64_t kFirstSizeRatio = 16;
inline constexpr std::uint64_t kFirstSizeFloor = std::uint64_t{1} << 20;
std::uint64_t firstOutputSize(std::uint32_t size_hint, std::uint64_t input_size);

// zlibUncompress over `input`, with the output limit as a parameter so that
// the limit can be exercised without gigabytes of data.  Throws
// OutputTooLargeError when the output would pass `max_output` bytes.
ByteBuffer inflateAll(InflateInput input, std::uint32_t size_hint, int window_bits,
                      std::uint64_t max_output = kMaxLength);

}  // namespace qorlib::internal

#endif  // QORLIB_INTERNAL_ZLIB_STREAM_H_
