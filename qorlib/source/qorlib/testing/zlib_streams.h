// For tests: streams written by zlib's deflate with any of its settings and
// flushes, and where each block's header lies in them, so that tests and
// fuzz targets can make every shape of stream and damage it where it counts.
#ifndef QORLIB_TESTING_ZLIB_STREAMS_H_
#define QORLIB_TESTING_ZLIB_STREAMS_H_

#ifndef ZLIB_CONST
#define ZLIB_CONST
#endif
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "qorlib/testing/bytes.h"

namespace qorlib::testing {

// deflateInit2's settings.  A negative `window_bits` writes raw deflate data.
struct DeflateSettings {
  int level = 6;
  int strategy = Z_DEFAULT_STRATEGY;
  int mem_level = 8;
  int window_bits = 15;
};

// A stretch of the data, the flush that ends it (Z_NO_FLUSH, Z_PARTIAL_FLUSH,
// Z_SYNC_FLUSH, Z_FULL_FLUSH or Z_BLOCK) and, unless negative, the level
// that deflateParams sets before it.
struct Chunk {
  std::size_t size = 0;
  int flush = Z_NO_FLUSH;
  int level = -1;
};

namespace zlib_streams_detail {

// Runs deflate over `data` with `flush` until it has taken all of it and has
// room left over, appending what it writes to `out`.
inline bool deflateAll(z_stream& z, std::span<const std::uint8_t> data, int flush, Bytes& out) {
  z.next_in = data.data();
  z.avail_in = static_cast<uInt>(data.size());
  std::array<std::uint8_t, 16384> room;
  for (;;) {
    z.next_out = room.data();
    z.avail_out = static_cast<uInt>(room.size());
    const int ret = ::deflate(&z, flush);
    out.insert(out.end(), room.begin(), room.end() - z.avail_out);
    if (ret == Z_STREAM_END) {
      return true;
    }
    if (ret != Z_OK && ret != Z_BUF_ERROR) {
      return false;
    }
    if (z.avail_out != 0 && z.avail_in == 0 && flush != Z_FINISH) {
      return true;
    }
  }
}

}  // namespace zlib_streams_detail

// zlib's stream for `data`: the chunks in turn (cut to the data), the rest
// of the data, then Z_FINISH.  With a `dictionary`, deflateSetDictionary
// presets it first.  Returns no bytes when zlib refuses the settings.
inline Bytes zlibDeflate(std::span<const std::uint8_t> data, const DeflateSettings& settings,
                         std::span<const Chunk> chunks = {},
                         std::span<const std::uint8_t> dictionary = {}) {
  z_stream z{};
  if (deflateInit2(&z, settings.level, Z_DEFLATED, settings.window_bits, settings.mem_level,
                   settings.strategy) != Z_OK) {
    return {};
  }
  bool ok =
      dictionary.empty() ||
      deflateSetDictionary(&z, dictionary.data(), static_cast<uInt>(dictionary.size())) == Z_OK;
  Bytes out;
  for (const Chunk& chunk : chunks) {
    if (!ok) {
      break;
    }
    if (chunk.level >= 0) {
      // deflateParams flushes what it holds when the level changes; with
      // little room it asks to be called again.
      std::array<std::uint8_t, 16384> room;
      int ret = Z_BUF_ERROR;
      while (ret == Z_BUF_ERROR) {
        z.next_in = data.data();
        z.avail_in = 0;
        z.next_out = room.data();
        z.avail_out = static_cast<uInt>(room.size());
        ret = deflateParams(&z, chunk.level, settings.strategy);
        out.insert(out.end(), room.begin(), room.end() - z.avail_out);
        if (z.avail_out != 0 && ret == Z_BUF_ERROR) {
          ret = Z_OK;
        }
      }
      ok = ret == Z_OK;
    }
    const std::size_t size = std::min(chunk.size, data.size());
    ok = ok && zlib_streams_detail::deflateAll(z, data.first(size), chunk.flush, out);
    data = data.subspan(size);
  }
  ok = ok && zlib_streams_detail::deflateAll(z, data, Z_FINISH, out);
  deflateEnd(&z);
  return ok ? out : Bytes{};
}

// Where one block's header lies, in bits from the stream's first byte: from
// its first bit (BFINAL) to its first symbol (for a stored block, to its
// first byte of data), all code lengths included.
struct BitRange {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The headers of every block of a stream that zlib inflates without fault
// with `window_bits`, found by stopping zlib's inflate where each block
// starts and where its header ends (Z_TREES).
inline std::vector<BitRange> blockHeaders(std::span<const std::uint8_t> stream, int window_bits) {
  std::vector<BitRange> headers;
  z_stream z{};
  if (inflateInit2(&z, window_bits) != Z_OK) {
    return headers;
  }
  z.next_in = stream.data();
  z.avail_in = static_cast<uInt>(stream.size());
  std::array<std::uint8_t, 16384> room;
  BitRange open;
  // A call may move no byte and still pass a stop (a header held in zlib's
  // bit buffer): zlib calls that a buffer error, so only a call that changes
  // nothing at all ends the walk.
  for (int ret = Z_OK; ret == Z_OK || ret == Z_BUF_ERROR;) {
    z.next_out = room.data();
    z.avail_out = static_cast<uInt>(room.size());
    const uLong in_before = z.total_in;
    const uLong out_before = z.total_out;
    const int type_before = z.data_type;
    ret = ::inflate(&z, Z_TREES);
    if (z.total_in == in_before && z.total_out == out_before && z.data_type == type_before) {
      break;
    }
    // data_type holds the bits zlib has taken but not used (below 64), plus
    // 128 at a block's start and 256 at its first symbol.
    const std::size_t position = 8 * z.total_in - static_cast<std::size_t>(z.data_type & 63);
    if ((z.data_type & 128) != 0) {
      open.begin = position;
    } else if ((z.data_type & 256) != 0) {
      open.end = position;
      headers.push_back(open);
    }
  }
  inflateEnd(&z);
  return headers;
}

}  // namespace qorlib::testing

#endif  // QORLIB_TESTING_ZLIB_STREAMS_H_
