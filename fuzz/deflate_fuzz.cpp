// The deflate engine against zlib's compress2: for any data, at every level,
// the engine's stream must be byte for byte compress2's, however the input
// and the output are cut into pieces, on any number of threads.
//
// The fuzz input is a small program that builds the data, so that short
// inputs make the shapes where the two could part: long repeats, runs,
// periodic data, data that ends inside a repeat, and stretches of noise that
// only stored blocks keep.  Its first byte chooses between the program and
// the raw bytes, the sizes of the pieces, whether the end of the data comes
// with the last piece or after it, and, with the input's length, the
// numbers of threads and how the parse on several threads cuts the data:
// into segments of 1 to 8 KiB, with run-ups from the level's own to some
// longer than a window, so that data past the first buffer makes many joins.
//
// One input in sixteen (by its first byte) packs on several threads with the
// segments and run-ups that ship instead, at the level its next byte
// chooses: its program is run round after round until the data spans two
// of the level's default segments and part of a third, so that the parse
// on several threads meets twice.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "byte_reader.h"
#include "data_program.h"
#include "fuzz_target.h"
#include "qorlib/testing/bytes.h"
#include "qorlib/testing/deflate_stream.h"
#include "qorlib/testing/zlib_reference.h"

namespace {

using qorlib::testing::Bytes;

// Past the 64 KiB buffer, so that the window slides and the parse on
// several threads starts (it needs a full buffer before its first join),
// yet small enough that an input's twenty compressions stay quick under the
// sanitizers.
constexpr std::size_t kMaxData = std::size_t{80} * 1024;

// First bytes from this one on choose the shipping segments.
constexpr unsigned kShippingControl = 240;

// The data of `code` packed at the level of its first byte on two or four
// threads, as the tool packs it, against compress2.
void checkShippingSegments(std::span<const std::uint8_t> code) {
  torva_fuzz::ByteReader in(code);
  const int level = static_cast<int>(in.byte() % 10);
  const unsigned threads = 2u << (in.byte() % 2);
  const std::size_t segment = qorlib::deflate::segmentingAt(level, {}).size;
  const std::size_t size = 2 * segment + segment / 16;
  const Bytes input = torva_fuzz::Program(in.rest(), size).buildFull();
  FUZZ_CHECK(qorlib::testing::deflateWhole(input, level, threads) ==
             qorlib::testing::referenceCompress(input, level));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const unsigned control = data[0];
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  if (control >= kShippingControl) {
    checkShippingSegments(rest);
    return 0;
  }
  const Bytes input =
      control & 1 ? torva_fuzz::Program(rest, kMaxData).build() : Bytes(rest.begin(), rest.end());
  // Pieces from 1 byte up, most of them odd, so that cuts fall everywhere.
  const std::size_t in_piece = 1 + (std::size_t{control >> 1} * 977) % 70001;
  const std::size_t out_piece = 1 + (std::size_t{control} * 131) % 4099;
  // 1, 2 or 4 threads, chosen apart for the whole runs and the cut one.
  const unsigned whole_threads = 1u << (size % 3);
  const unsigned threads = 1u << (control / 10 % 3);
  constexpr std::size_t kRunups[] = {0, 512, 4096, 40000};
  const qorlib::deflate::Segmenting segmenting{std::size_t{1024} << (size / 3 % 4),
                                               kRunups[control / 30 % 4]};
  for (int level = 0; level <= 9; ++level) {
    const Bytes expected = qorlib::testing::referenceCompress(input, level);
    FUZZ_CHECK(!expected.empty());
    FUZZ_CHECK(qorlib::testing::deflateWhole(input, level, whole_threads, segmenting) == expected);
    if (level == static_cast<int>(control % 10)) {
      const auto end = control & 2 ? qorlib::testing::DataEnd::by_empty_run
                                   : qorlib::testing::DataEnd::with_last_piece;
      FUZZ_CHECK(qorlib::testing::deflateInPieces(input, level, in_piece, out_piece, end, threads,
                                                  segmenting) == expected);
    }
  }
  return 0;
}
