// Test support for the inflate engine: runs a stream through it with the
// input read in pieces and the output drained in pieces of given sizes.
#ifndef QORLIB_TESTING_INFLATE_STREAM_H_
#define QORLIB_TESTING_INFLATE_STREAM_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "qorlib/inflate/inflater.h"
#include "qorlib/testing/bytes.h"
#include "qorlib/testing/inflate_outcome.h"

namespace qorlib::testing {

// Inflates `stream` with an Inflater(`window_bits`), as a reader does: the
// input comes in pieces whose sizes run through `in_pieces` (cycled), each
// piece offered until it is used up, and every run gets an output buffer
// whose size runs through `out_pieces` (cycled).  All sizes are at least 1.
// Stops with `overrun` once more than `max_output` bytes came out.  After the
// engine reports a final status, one more run must move nothing and report
// it again.
inline Inflated inflateInPieces(std::span<const std::uint8_t> stream, int window_bits,
                                std::span<const std::size_t> in_pieces,
                                std::span<const std::size_t> out_pieces,
                                std::size_t max_output = std::numeric_limits<std::size_t>::max()) {
  using inflate::Status;
  inflate::Inflater engine(window_bits);
  Inflated result;
  Bytes room(*std::max_element(out_pieces.begin(), out_pieces.end()));
  std::size_t piece_end = 0;
  for (std::size_t run = 0, piece = 0;; ++run) {
    if (result.consumed == piece_end && piece_end < stream.size()) {
      piece_end = std::min(stream.size(), piece_end + in_pieces[piece++ % in_pieces.size()]);
    }
    const std::span<std::uint8_t> buffer =
        std::span(room).first(out_pieces[run % out_pieces.size()]);
    const std::span<const std::uint8_t> input =
        stream.subspan(result.consumed, piece_end - result.consumed);
    const inflate::Step step = engine.run(input, buffer);
    result.consumed += step.consumed;
    result.data.insert(result.data.end(), buffer.begin(),
                       buffer.begin() + static_cast<std::ptrdiff_t>(step.produced));
    if (result.data.size() > max_output) {
      result.end = InflateEnd::overrun;
      return result;
    }
    if (step.status == Status::more) {
      if (step.consumed == 0 && step.produced == 0) {
        result.end = input.empty() ? InflateEnd::buf_error : InflateEnd::stalled;
        return result;
      }
      continue;
    }
    const inflate::Step again = engine.run(stream.subspan(result.consumed), buffer);
    if (again != inflate::Step{0, 0, step.status}) {
      result.end = InflateEnd::restless;
    } else if (step.status == Status::end) {
      result.end = InflateEnd::stream_end;
    } else {
      result.end =
          step.status == Status::data_error ? InflateEnd::data_error : InflateEnd::need_dict;
    }
    return result;
  }
}

// The same with one size for every input piece and every output buffer.
inline Inflated inflateInPieces(std::span<const std::uint8_t> stream, int window_bits,
                                std::size_t in_piece, std::size_t out_piece) {
  return inflateInPieces(stream, window_bits, std::span(&in_piece, 1), std::span(&out_piece, 1));
}

}  // namespace qorlib::testing

#endif  // QORLIB_TESTING_INFLATE_STREAM_H_
