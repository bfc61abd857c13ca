// For tests: zlib's own calls in their plainest form, the oracles that the
// library's packing and unpacking must agree with byte for byte.  They are
// zlib 1.2.13's (zlib_oracle.h checks that the zlib at hand writes its bytes).
#ifndef QORLIB_TESTING_ZLIB_REFERENCE_H_
#define QORLIB_TESTING_ZLIB_REFERENCE_H_

// Lets zlib take the read-only data without a cast.
#ifndef ZLIB_CONST
#define ZLIB_CONST
#endif
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "qorlib/internal/torva_layout.h"
#include "qorlib/testing/bytes.h"
#include "qorlib/testing/inflate_outcome.h"
#include "qorlib/testing/outcome.h"
#include "qorlib/testing/zlib_oracle.h"
#include "qorlib/torva/zlib_adapter.h"

namespace qorlib::testing {

// One compress2 call into the room a container's stream is given.  Returns
// no bytes when zlib fails (a zlib stream is never empty).  For data far
// below 4 GiB: zlib's lengths are 32 bits wide on some systems.  With a zlib
// that is not the oracle, ends the test process as skipped.
inline Bytes referenceCompress(std::span<const std::uint8_t> data, int level) {
  requireTheOracle();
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

// zlib's inflate over all of `stream` in one call, into one buffer with
// room for `max_output` bytes and one more (`overrun` when that is used
// up).  One call with room for everything is the form whose outcome the
// library's engine matches for every input: across calls zlib also rejects
// a distance that reaches past the window the header declares though not
// past the data so far.
inline Inflated referenceInflate(std::span<const std::uint8_t> stream, int window_bits,
                                 std::size_t max_output) {
  // Most streams need far less room than allowed: a call into a smaller
  // buffer that does not fill it is the same call, and saves zeroing the rest.
  for (std::size_t room = std::min<std::size_t>(max_output, 65536);; room *= 8) {
    room = std::min(room, max_output);
    Inflated result;
    z_stream z{};
    if (inflateInit2(&z, window_bits) != Z_OK) {
      return result;
    }
    result.data.resize(room + 1);
    z.next_in = stream.data();
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = result.data.data();
    z.avail_out = static_cast<uInt>(result.data.size());
    const int ret = ::inflate(&z, Z_NO_FLUSH);
    result.data.resize(result.data.size() - z.avail_out);
    result.consumed = stream.size() - z.avail_in;
    inflateEnd(&z);
    switch (ret) {
      case Z_STREAM_END:
        result.end = InflateEnd::stream_end;
        return result;
      case Z_DATA_ERROR:
        result.end = InflateEnd::data_error;
        return result;
      case Z_NEED_DICT:
        result.end = InflateEnd::need_dict;
        return result;
      default:  // Z_OK or Z_BUF_ERROR: the input or the room ran out
        if (result.data.size() <= room) {
          result.end = InflateEnd::buf_error;
          return result;
        }
        if (room == max_output) {
          result.end = InflateEnd::overrun;
          return result;
        }
    }
  }
}

}  // namespace qorlib::testing

#endif  // QORLIB_TESTING_ZLIB_REFERENCE_H_
