// Packs data with the library's deflate engine and unpacks it with its
// inflater, every way the library offers: in memory (compressTORVA and
// uncompressTORVA), streaming from an open file (compressTORVAstream and
// uncompressTORVAstream), and through the two engines directly with the
// data and the output cut into pieces.  Every packing must be exactly what
// zlib's compress2 makes of the data in the room a container's stream is
// given, and every unpacking must give the data back, byte for byte.
//
// The input's first bytes choose the level, the number of threads and the
// piece sizes; the rest is the data, as it is or, by the first byte's
// lowest bit, read as a program that builds longer data of the shapes where
// compressors part (data_program.h).
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "byte_reader.h"
#include "data_program.h"
#include "fuzz_target.h"
#include "memory_file.h"
#include "qorlib/testing/bytes.h"
#include "qorlib/testing/container_bytes.h"
#include "qorlib/testing/deflate_stream.h"
#include "qorlib/testing/inflate_stream.h"
#include "qorlib/testing/zlib_reference.h"
#include "qorlib/torva/container.h"
#include "qorlib/torva/stream.h"

namespace {

using qorlib::testing::Bytes;

// Past the 64 KiB buffer, so that the window slides, and small enough that
// an input's packings and unpackings stay quick under the sanitizers.
constexpr std::size_t kMaxData = std::size_t{192} * 1024;

bool equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// A sink that gathers the pieces it is handed into `out`.
qorlib::torva::ByteSink gatherInto(Bytes& out) {
  return [&out](std::span<const std::uint8_t> piece) {
    out.insert(out.end(), piece.begin(), piece.end());
  };
}

// The container of `stream`, a zlib stream of `data_size` bytes of data.
Bytes containerOf(const Bytes& stream, std::size_t data_size) {
  return qorlib::testing::containerBytes(static_cast<std::uint32_t>(stream.size()),
                                         static_cast<std::uint32_t>(data_size), stream);
}

void checkInMemory(const Bytes& data, int level, const Bytes& expected) {
  const qorlib::ByteBuffer container = qorlib::torva::compressTORVA(data, level);
  FUZZ_CHECK(equal(container, containerOf(expected, data.size())));
  const auto size = static_cast<std::uint32_t>(data.size());
  FUZZ_CHECK(equal(qorlib::torva::uncompressTORVA(expected, size), data));
}

// A file whose size is 0 is a read error to the streaming packer, as to
// the tool: only data of at least one byte goes this way.
void checkStreaming(Bytes data, int level, unsigned threads, const Bytes& expected) {
  Bytes stream;
  const qorlib::torva::ContainerSizes sizes = qorlib::torva::compressTORVAstream(
      torva_fuzz::memoryFile(data), level, gatherInto(stream), {}, threads);
  FUZZ_CHECK(stream == expected);
  FUZZ_CHECK(sizes.compressed_size == expected.size() && sizes.uncompressed_size == data.size());
  Bytes container = containerOf(stream, data.size());
  Bytes unpacked;
  const std::uint64_t length =
      qorlib::torva::uncompressTORVAstream(torva_fuzz::memoryFile(container), gatherInto(unpacked));
  FUZZ_CHECK(length == data.size() && unpacked == data);
}

void checkInPieces(const Bytes& data, int level, unsigned threads,
                   const std::vector<std::size_t>& in_pieces,
                   const std::vector<std::size_t>& out_pieces, const Bytes& expected) {
  FUZZ_CHECK(qorlib::testing::deflateInPieces(data, level, in_pieces.front(), out_pieces.front(),
                                              qorlib::testing::DataEnd::with_last_piece,
                                              threads) == expected);
  const qorlib::testing::Inflated unpacked =
      qorlib::testing::inflateInPieces(expected, 15, in_pieces, out_pieces);
  FUZZ_CHECK(unpacked == (qorlib::testing::Inflated{qorlib::testing::InflateEnd::stream_end, data,
                                                    expected.size()}));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  torva_fuzz::ByteReader in({data, size});
  const unsigned control = in.byte();
  const int level = static_cast<int>(control / 2 % 10);
  // 1, 2 or 4 threads.
  const unsigned threads = 1u << (in.byte() % 3);
  const std::vector<std::size_t> in_pieces = torva_fuzz::pieceSizes(in);
  const std::vector<std::size_t> out_pieces = torva_fuzz::pieceSizes(in);
  const Bytes input = control & 1 ? torva_fuzz::Program(in.rest(), kMaxData).build()
                                  : Bytes(in.rest().begin(), in.rest().end());

  const Bytes expected = qorlib::testing::referenceCompress(input, level);
  FUZZ_CHECK(!expected.empty());  // a zlib stream is never empty: compress2 failed
  checkInMemory(input, level, expected);
  if (!input.empty()) {
    checkStreaming(input, level, threads, expected);
  }
  checkInPieces(input, level, threads, in_pieces, out_pieces, expected);
  return 0;
}
