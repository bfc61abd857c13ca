// The library's inflate engine against zlib's inflate: for any byte string,
// read in pieces of any sizes and drained into buffers of any sizes, the
// engine must reach the outcome zlib reaches in one call over all of it:
// the same data and the same end of the stream, or the same failure with
// no byte that zlib does not give.  The public unpackers, in memory with any
// size hint and streaming from a container file, must give zlib's data or
// its error.
//
// The fuzz input starts with a few bytes of settings: how its payload is
// made, the window bits, the sizes of the input pieces and output buffers
// and the size hint.  The payload is either the rest of the input as it is,
// or a stream that zlib's deflate writes with settings, flushes and level
// changes drawn from the input over data that a small program in the input
// builds, left whole or damaged where damage counts: bits flipped or code
// lengths rewritten in a block's header, a cut inside a header or anywhere,
// a bit flipped anywhere.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "byte_reader.h"
#include "data_program.h"
#include "fuzz_target.h"
#include "memory_file.h"
#include "qorlib/internal/stream_unpack.h"
#include "qorlib/io/file.h"
#include "qorlib/testing/bytes.h"
#include "qorlib/testing/container_bytes.h"
#include "qorlib/testing/inflate_outcome.h"
#include "qorlib/testing/inflate_stream.h"
#include "qorlib/testing/outcome.h"
#include "qorlib/testing/zlib_reference.h"
#include "qorlib/testing/zlib_streams.h"
#include "qorlib/torva/container.h"
#include "qorlib/torva/stream.h"
#include "qorlib/torva/zlib_adapter.h"

namespace {

using qorlib::testing::Bytes;
using qorlib::testing::Inflated;
using qorlib::testing::InflateEnd;
using qorlib::testing::Outcome;

// Enough data for several blocks, for windows of 512 bytes to 32 KiB to
// wrap and for a window kept behind a buffer of up to 256 KiB to slide,
// small enough that an input's dozen passes stay quick under the
// sanitizers; a few bytes of stream can claim far more output, which is cut
// off at kMaxOutput.
constexpr std::size_t kMaxData = std::size_t{320} * 1024;
constexpr std::size_t kMaxOutput = std::size_t{1} << 20;
// The bytes that say how to damage a stream: a count, then up to three
// operations of three bytes.
constexpr std::size_t kDamageCode = 10;

// The window bits the engine is made with; zlib-wrapped 15, the library's
// own, most often.
constexpr std::array kWindowBits{15, 15, 15, 15, 0, 8, 9, 10, 11, 12, 13, 14, -15, -8, -9, -12};
constexpr std::array kFlushes{Z_NO_FLUSH, Z_PARTIAL_FLUSH, Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_BLOCK};

using Reader = torva_fuzz::ByteReader;

// A stream of zlib's deflate, with the wrapper `window_bits` asks for.
Bytes deflatedStream(Reader& in, int window_bits) {
  qorlib::testing::DeflateSettings settings;
  settings.level = static_cast<int>(in.byte() % 10);
  settings.strategy = static_cast<int>(in.byte() % 5);
  settings.mem_level = static_cast<int>(1 + in.byte() % 9);
  const unsigned window = in.byte();
  settings.window_bits = static_cast<int>(8 + window % 8) * (window_bits < 0 ? -1 : 1);
  std::vector<qorlib::testing::Chunk> chunks(in.byte() % 6);
  for (auto& chunk : chunks) {
    chunk.size = in.twoBytes();
    const unsigned how = in.byte();
    chunk.flush = kFlushes[how % kFlushes.size()];
    chunk.level = how & 0x80 ? static_cast<int>(how / 8 % 10) : -1;
  }
  const bool with_dictionary = window & 0x80;
  const Bytes data = torva_fuzz::Program(in.rest(), kMaxData).build();
  const auto dictionary =
      std::span(data).first(with_dictionary ? std::min<std::size_t>(data.size(), 300) : 0);
  Bytes stream = qorlib::testing::zlibDeflate(data, settings, chunks, dictionary);
  if (stream.empty()) {  // settings zlib refuses: its plainest stream instead
    stream = qorlib::testing::zlibDeflate(data, {}, {});
  }
  return stream;
}

void flipBit(Bytes& stream, std::size_t bit) {
  if (bit / 8 < stream.size()) {
    stream[bit / 8] ^= static_cast<std::uint8_t>(1u << bit % 8);
  }
}

// Damages `stream` by the operations the input asks for, at places in the
// blocks' headers where it has any.
void damage(Reader& in, Bytes& stream, int window_bits) {
  const std::vector<qorlib::testing::BitRange> headers =
      qorlib::testing::blockHeaders(stream, window_bits);
  for (unsigned n = 1 + in.byte() % 3; n != 0 && !stream.empty(); --n) {
    const unsigned op = in.byte();
    const std::size_t where = in.twoBytes();
    const std::size_t bits = 8 * stream.size();
    std::size_t bit = where * 131 % bits;
    if (!headers.empty() && op % 4 != 3) {
      const qorlib::testing::BitRange& header = headers[op / 4 % headers.size()];
      bit = header.begin + where % std::max<std::size_t>(1, header.end - header.begin);
    }
    switch (op % 4) {
      case 0:  // one bit of a header: its type, a count, a code length
      case 3:  // one bit anywhere
        flipBit(stream, bit);
        break;
      case 1:  // three bits from a header's bit on: a code length of the code lengths
        for (unsigned k = 0; k < 3; ++k) {
          if ((op >> (5 + k) & 1) != 0) {
            flipBit(stream, bit + k);
          }
        }
        break;
      default:  // a cut at the byte holding the bit
        stream.resize(std::min(stream.size(), bit / 8 + (op >> 4 & 1)));
        break;
    }
  }
}

Outcome libraryOutcome(const Inflated& zlib) {
  switch (zlib.end) {
    case InflateEnd::stream_end:
      return qorlib::testing::success(zlib.data);
    case InflateEnd::data_error:
      return qorlib::testing::failure(qorlib::torva::ZlibError(Z_DATA_ERROR));
    case InflateEnd::need_dict:
      return qorlib::testing::failure(qorlib::torva::ZlibError(Z_NEED_DICT));
    default:
      return qorlib::testing::failure(qorlib::torva::ZlibError(Z_BUF_ERROR));
  }
}

// Unpacks `payload` as a container file's, streaming; the pieces handed out
// before a failure must be zlib's data.  The size hint also picks the
// threads (1 to 4) and the chunks they take, small enough that a short
// payload makes many; where it makes too few for the threads, the data is
// decoded on one other thread beside the sink, in pieces the hint sizes.
// The hint only sizes buffers, so tying them costs no case.
void checkStreaming(std::span<const std::uint8_t> payload, std::uint32_t hint,
                    const Inflated& zlib) {
  Bytes file = qorlib::testing::containerBytes(static_cast<std::uint32_t>(payload.size()), hint,
                                               Bytes(payload.begin(), payload.end()));
  const qorlib::io::File source = torva_fuzz::memoryFile(file);
  Bytes handed;
  const Outcome outcome = qorlib::testing::outcomeOf([&] {
    const qorlib::inflate::ChunkSizes sizes{64 + (hint >> 2 & 0xFFF), 1024 + (hint >> 14)};
    // Chunked from two threads, so that short payloads make many chunks.
    qorlib::internal::unpackStream(
        source,
        [&](std::span<const std::uint8_t> piece) {
          handed.insert(handed.end(), piece.begin(), piece.end());
        },
        {}, 1 + hint % 4, sizes, 2);
    return handed;
  });
  FUZZ_CHECK(outcome == libraryOutcome(zlib));
  FUZZ_CHECK(handed.size() <= zlib.data.size() &&
             std::equal(handed.begin(), handed.end(), zlib.data.begin()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in({data, size});
  const unsigned form = in.byte() % 3;
  const int window_bits = kWindowBits[in.byte() % kWindowBits.size()];
  const std::vector<std::size_t> in_pieces = torva_fuzz::pieceSizes(in);
  const std::vector<std::size_t> out_pieces = torva_fuzz::pieceSizes(in);
  const std::uint32_t hint = in.twoBytes() | in.twoBytes() << 16;
  Bytes payload;
  if (form == 0) {
    payload.assign(in.rest().begin(), in.rest().end());
  } else {
    Reader damage_code = in.split(form == 2 ? kDamageCode : 0);
    payload = deflatedStream(in, window_bits);
    if (form == 2) {
      damage(damage_code, payload, window_bits);
    }
  }

  const Inflated zlib = qorlib::testing::referenceInflate(payload, window_bits, kMaxOutput);
  if (zlib.end == InflateEnd::overrun) {
    return 0;
  }
  const Inflated ours =
      qorlib::testing::inflateInPieces(payload, window_bits, in_pieces, out_pieces, kMaxOutput);
  FUZZ_CHECK(qorlib::testing::reachesOutcome(zlib, ours));

  if (window_bits == 15) {
    FUZZ_CHECK(qorlib::testing::outcomeOf([&] {
                 return qorlib::torva::uncompressTORVA(payload, hint);
               }) == libraryOutcome(zlib));
    if (!payload.empty()) {
      checkStreaming(payload, hint, zlib);
    }
  }
  return 0;
}
