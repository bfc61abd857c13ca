// For tests: what zlib's inflate sees of a stream's blocks, and streams
// with many blocks of every kind, to start decoding in their middle.
#ifndef QORLIB_TESTING_BLOCK_WALK_H_
#define QORLIB_TESTING_BLOCK_WALK_H_

#ifndef ZLIB_CONST
#define ZLIB_CONST
#endif
#include <zlib.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "qorlib/testing/bytes.h"
#include "qorlib/testing/inflate_pieces.h"

namespace qorlib::testing {

// A block boundary as zlib's inflate reports it: the bit where the block
// starts, the data before it, and the first three bits there.
struct Boundary {
  std::uint64_t bit;
  std::uint64_t data_before;
  unsigned header_bits;
};

// The starts of a valid zlib stream's blocks, in order, from zlib's inflate
// stopping at each boundary (Z_BLOCK).
inline std::vector<Boundary> zlibBoundaries(std::span<const std::uint8_t> stream) {
  z_stream z{};
  ::inflateInit(&z);
  z.next_in = stream.data();
  z.avail_in = static_cast<uInt>(stream.size());
  Bytes out(1 << 20);
  std::vector<Boundary> found;
  for (;;) {
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int ret = ::inflate(&z, Z_BLOCK);
    if ((z.data_type & 128) != 0 && ret == Z_OK) {
      const std::uint64_t bit = std::uint64_t{z.total_in} * 8 - (z.data_type & 7);
      const std::uint64_t byte = bit / 8;
      const unsigned shift = bit % 8;
      std::uint32_t word = 0;
      for (unsigned n = 0; n < 2 && byte + n < stream.size(); ++n) {
        word |= std::uint32_t{stream[byte + n]} << (8 * n);
      }
      const Boundary b{bit, z.total_out, (word >> shift) & 7};
      if (found.empty() || found.back().bit != b.bit) {
        found.push_back(b);
      }
    }
    if (ret != Z_OK) {
      ::inflateEnd(&z);
      found.pop_back();  // the last block's end, where no block starts
      return found;
    }
  }
}

// Data and its zlib stream with blocks of every kind: small dynamic blocks
// (a small memory level ends a block every few hundred symbols), fixed
// ones, and the empty stored blocks of flushes.
struct BlockyStream {
  std::string name;
  Bytes data;
  Bytes stream;
};

// The stream of `data` at `level` with zlib's `flush` every `every` bytes.
inline Bytes zlibDeflateFlushed(std::span<const std::uint8_t> data, int level, int mem_level,
                                int strategy, int flush, std::size_t every) {
  z_stream z{};
  ::deflateInit2(&z, level, Z_DEFLATED, 15, mem_level, strategy);
  Bytes out(deflateBound(&z, static_cast<uLong>(data.size())) + data.size() / 4 + 64);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  for (std::size_t at = 0; at < data.size(); at += every) {
    const std::size_t n = std::min(every, data.size() - at);
    z.next_in = data.data() + at;
    z.avail_in = static_cast<uInt>(n);
    ::deflate(&z, at + n == data.size() ? Z_FINISH : flush);
  }
  if (data.empty()) {
    ::deflate(&z, Z_FINISH);
  }
  out.resize(z.total_out);
  ::deflateEnd(&z);
  return out;
}

inline std::vector<BlockyStream> blockyStreams() {
  const Bytes mixed = concat(concat(prose(60000), noise(20000, 5)), prose(50000));
  return {
      {"small_dynamic_6", mixed,
       zlibDeflateFlushed(mixed, 6, 1, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 1 << 20)},
      {"small_dynamic_9", mixed,
       zlibDeflateFlushed(mixed, 9, 2, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 1 << 20)},
      {"huffman_only", mixed, zlibDeflateFlushed(mixed, 6, 1, Z_HUFFMAN_ONLY, Z_NO_FLUSH, 1 << 20)},
      {"rle", mixed, zlibDeflateFlushed(mixed, 6, 1, Z_RLE, Z_NO_FLUSH, 1 << 20)},
      {"fixed", mixed, zlibDeflateFlushed(mixed, 6, 1, Z_FIXED, Z_NO_FLUSH, 1 << 20)},
      {"sync_flushes", mixed,
       zlibDeflateFlushed(mixed, 6, 1, Z_DEFAULT_STRATEGY, Z_SYNC_FLUSH, 3000)},
      {"partial_flushes", mixed,
       zlibDeflateFlushed(mixed, 6, 1, Z_DEFAULT_STRATEGY, Z_PARTIAL_FLUSH, 2500)},
      {"stored", mixed, zlibDeflateFlushed(mixed, 0, 8, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 1 << 20)},
      {"default_9", mixed, zlibDeflate(mixed, 9)},
  };
}

// One stream of the parts, each at its level (0 stores it).
inline Bytes deflateParts(const std::vector<std::pair<Bytes, int>>& parts) {
  z_stream z{};
  ::deflateInit(&z, 6);
  Bytes out(1 << 22);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  for (const auto& [data, level] : parts) {
    ::deflateParams(&z, level, Z_DEFAULT_STRATEGY);
    z.next_in = data.data();
    z.avail_in = static_cast<uInt>(data.size());
    ::deflate(&z, Z_NO_FLUSH);
  }
  ::deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  ::deflateEnd(&z);
  return out;
}

// The blocky streams and those that make chunks awkward: a block repeated
// so that every chunk copies from the one before, stored blocks that hold
// deflate data (block headers that a chunk's search finds though no block
// of the outer stream starts there), zeros that overflow a chunk's output
// room, and streams too short to split.
inline std::vector<BlockyStream> chunkingStreams() {
  std::vector<BlockyStream> out = blockyStreams();
  const Bytes unit = noise(2000, 17);
  Bytes repeated;
  while (repeated.size() < 300000) {
    repeated = concat(repeated, unit);
  }
  out.push_back({"repeated_block", repeated,
                 zlibDeflateFlushed(repeated, 6, 1, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 1 << 20)});
  // Stored blocks that hold deflate data, whose block headers a chunk's
  // search finds though no block of the outer stream starts there.
  Bytes nested;
  std::vector<std::pair<Bytes, int>> parts;
  for (int n = 0; n < 6; ++n) {
    const Bytes text = prose(9000 + 1000 * static_cast<std::size_t>(n));
    const Bytes inner =
        zlibDeflateFlushed(prose(90000), 6, 1, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 1 << 20);
    parts.emplace_back(text, 6);
    parts.emplace_back(inner, 0);
    nested = concat(concat(nested, text), inner);
  }
  out.push_back({"stored_streams", nested, deflateParts(parts)});
  const Bytes zeros(400000, 0);
  out.push_back({"zeros", zeros, zlibDeflate(zeros, 9)});
  out.push_back({"empty", {}, zlibDeflate({}, 6)});
  out.push_back({"tiny", bytesOf("abc"), zlibDeflate(bytesOf("abc"), 6)});
  return out;
}

}  // namespace qorlib::testing

#endif  // QORLIB_TESTING_BLOCK_WALK_H_
