// For tests: a stream inflated in pieces by the library's inflater and by
// zlib's inflate, each reduced to the data and zlib's result code, so that
// the two can be compared for any byte string.
#ifndef QORLIB_TESTING_INFLATE_PIECES_H_
#define QORLIB_TESTING_INFLATE_PIECES_H_

#ifndef ZLIB_CONST
#define ZLIB_CONST
#endif
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <span>
#include <vector>

#include "qorlib/inflate/inflater.h"
#include "qorlib/testing/bytes.h"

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
// into `out_piece` bytes (both at least 1) at a time.  A run that moves
// nothing once all input is in is the end of the input.
inline InflateResult ourInflate(std::span<const std::uint8_t> stream, std::size_t in_piece,
                                std::size_t out_piece, int window_bits = 15) {
  inflate::Inflater inflater(window_bits);
  InflateResult result;
  Bytes buffer(out_piece);
  std::size_t offered = 0;
  for (;;) {
    const std::size_t n = std::min(in_piece, stream.size() - offered);
    const inflate::Step step = inflater.run(stream.subspan(offered, n), buffer);
    offered += step.consumed;
    result.data.insert(result.data.end(), buffer.begin(),
                       buffer.begin() + static_cast<std::ptrdiff_t>(step.produced));
    switch (step.status) {
      case inflate::Status::end:
        result.code = Z_STREAM_END;
        return result;
      case inflate::Status::data_error:
        result.code = Z_DATA_ERROR;
        return result;
      case inflate::Status::need_dict:
        result.code = Z_NEED_DICT;
        return result;
      case inflate::Status::more:
        break;
    }
    if (step.consumed == 0 && step.produced == 0 && offered == stream.size()) {
      result.code = Z_BUF_ERROR;
      return result;
    }
  }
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
  z_stream z{};
  if (::deflateInit2(&z, level, Z_DEFLATED, window_bits, mem_level, strategy) != Z_OK) {
    return {};
  }
  Bytes out(deflateBound(&z, static_cast<uLong>(data.size())) + 16);
  z.next_in = data.data();
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  ::deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace qorlib::testing

#endif  // QORLIB_TESTING_INFLATE_PIECES_H_
