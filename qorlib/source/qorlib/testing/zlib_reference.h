// For tests: zlib's own calls in their plainest form, the oracles that the
// library's packing and unpacking must agree with byte for byte.
#ifndef QORLIB_TESTING_ZLIB_REFERENCE_H_
#define QORLIB_TESTING_ZLIB_REFERENCE_H_

// Lets zlib take the read-only data without a cast.
#ifndef ZLIB_CONST
#define ZLIB_CONST
#endif
#include <zlib.h>

#include <cstdint>
#include <span>
#include <utility>

#include "qorlib/internal/torva_layout.h"
#include "qorlib/testing/bytes.h"
#include "qorlib/testing/outcome.h"
#include "qorlib/torva/zlib_adapter.h"

namespace qorlib::testing {

// One compress2 call into the room a container's stream is given.  Returns
// no bytes when zlib fails (a zlib stream is never empty).  For data far
// below 4 GiB: zlib's lengths are 32 bits wide on some systems.
inline Bytes referenceCompress(std::span<const std::uint8_t> data, int level) {
  auto length = static_cast<uLongf>(internal::compressDestinationSize(data.size()));
  Bytes out(length);
  if (compress2(out.data(), &length, data.data(), static_cast<uLong>(data.size()), level) != Z_OK) {
    return {};
  }
  out.resize(length);
  return out;
}

// The unpacking loop in its plainest form: one output buffer that grows
// to the target, zero-filled, and one inflate call per round over all of
// the input, the target doubling after every round that ends in Z_OK.  It
// knows no output limit, so it suits data far below 4 GiB.
inline Outcome referenceUncompress(std::span<const std::uint8_t> data, std::uint32_t size_hint) {
  z_stream stream{};
  stream.next_in = data.data();
  stream.avail_in = static_cast<uInt>(data.size());
  if (const int ret = inflateInit2(&stream, 15); ret != Z_OK) {
    return failure(torva::ZlibError(ret));
  }
  Bytes out;
  std::size_t filled = 0;
  std::size_t target = size_hint != 0 ? size_hint : 2 * data.size() + 1;
  for (;;) {
    out.resize(target, 0);
    stream.next_out = out.data() + filled;
    stream.avail_out = static_cast<uInt>(target - filled);
    filled = target;
    const int ret = ::inflate(&stream, Z_NO_FLUSH);
    if (ret == Z_OK) {
      target = 2 * out.size();
      continue;
    }
    inflateEnd(&stream);
    if (ret != Z_STREAM_END) {
      return failure(torva::ZlibError(ret));
    }
    out.resize(stream.total_out);
    return success(std::move(out));
  }
}

}  // namespace qorlib::testing

#endif  // QORLIB_TESTING_ZLIB_REFERENCE_H_
