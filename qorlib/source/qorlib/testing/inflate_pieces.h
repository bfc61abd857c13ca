// For tests: a stream inflated in pieces by the library's inflater and by
// zlib's inflate, each reduced to the data and zlib's result code, so that
// the two can be compared for any byte string.
#ifndef QORLIB_TESTING_INFLATE_PIECES_H_
#define QORLIB_TESTING_INFLATE_PIECES_H_

#ifndef ZLIB_CONST
#define ZLIB_CONST
#endif
#include <zlib.h>

#include <cstdint>
#include <ostream>
#include <span>
#include <vector>

#include "qorlib/testing/bytes.h"
#include "qorlib/testing/inflate_stream.h"
#include "qorlib/testing/zlib_streams.h"

namespace qorlib::testing {

// The data produced and how the stream ended: Z_STREAM_END, Z_DATA_ERROR,
// Z_NEED_DICT, or Z_BUF_ERROR when the input ran out first.
struct InflateResult {
  Bytes data;
  int code = Z_OK;
  bool operator==(const InflateResult&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const InflateResult& r) {
  return os << "code " << r.code << " after " << r.data.size() << " bytes";
}

// The library's inflater over `stream`, fed `in_piece` bytes and drained
// into `out_piece` bytes (both at least 1) at a time, as inflateInPieces
// runs it.  An engine that stalls or moves after its end gets
// Z_STREAM_ERROR, a code zlib never gives these streams.
inline InflateResult ourInflate(std::span<const std::uint8_t> stream, std::size_t in_piece,
                                std::size_t out_piece, int window_bits = 15) {
  Inflated got = inflateInPieces(stream, window_bits, in_piece, out_piece);
  InflateResult result{std::move(got.data), Z_STREAM_ERROR};
  switch (got.end) {
    case InflateEnd::stream_end:
      result.code = Z_STREAM_END;
      break;
    case InflateEnd::data_error:
      result.code = Z_DATA_ERROR;
      break;
    case InflateEnd::need_dict:
      result.code = Z_NEED_DICT;
      break;
    case InflateEnd::buf_error:
      result.code = Z_BUF_ERROR;
      break;
    case InflateEnd::stalled:
    case InflateEnd::restless:
    case InflateEnd::overrun:
      break;
  }
  return result;
}

// zlib's inflate over all of `stream` at once, drained `out_piece` bytes at
// a time, until it ends or can go no further.
inline InflateResult zlibInflate(std::span<const std::uint8_t> stream, int window_bits = 15,
                                 std::size_t out_piece = 1 << 16) {
  z_stream z{};
  z.next_in = stream.data();
  z.avail_in = static_cast<uInt>(stream.size());
  InflateResult result;
  if (::inflateInit2(&z, window_bits) != Z_OK) {
    result.code = Z_STREAM_ERROR;
    return result;
  }
  Bytes buffer(out_piece);
  for (;;) {
    z.next_out = buffer.data();
    z.avail_out = static_cast<uInt>(buffer.size());
    const int ret = ::inflate(&z, Z_NO_FLUSH);
    result.data.insert(result.data.end(), buffer.begin(),
                       buffer.end() - static_cast<std::ptrdiff_t>(z.avail_out));
    if (ret != Z_OK) {
      result.code = ret;
      ::inflateEnd(&z);
      return result;
    }
  }
}

// A deflate stream with the given zlib settings (raw for negative
// `window_bits`), compressed in one call.
inline Bytes zlibDeflate(std::span<const std::uint8_t> data, int level, int window_bits = 15,
                         int mem_level = 8, int strategy = Z_DEFAULT_STRATEGY) {
  return zlibDeflate(data, DeflateSettings{level, strategy, mem_level, window_bits});
}

}  // namespace qorlib::testing

#endif  // QORLIB_TESTING_INFLATE_PIECES_H_
