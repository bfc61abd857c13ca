// Test support for the deflate engine: runs a whole stream through it with
// the input and the output cut into pieces of given sizes.
#ifndef QORLIB_TESTING_DEFLATE_STREAM_H_
#define QORLIB_TESTING_DEFLATE_STREAM_H_

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "qorlib/deflate/constants.h"
#include "qorlib/deflate/deflater.h"
#include "qorlib/testing/bytes.h"

namespace qorlib::testing {

// How a caller tells the engine that the data ends: with the piece that
// reaches the end, or only afterwards, with runs on no input (as a reader
// that learns of the end of a file only when a read finds nothing).
enum class DataEnd { with_last_piece, by_empty_run };

// The engine's stream for `data` at `level` on `threads` threads, fed
// `in_piece` bytes (at least 1) and drained `out_piece` bytes (at least 1) at
// a time.  Returns an empty
// vector if the engine stalls: a run that takes and gives nothing before the
// stream is done.
inline std::vector<std::uint8_t> deflateInPieces(std::span<const std::uint8_t> data, int level,
                                                 std::size_t in_piece, std::size_t out_piece,
                                                 DataEnd end = DataEnd::with_last_piece,
                                                 unsigned threads = 1,
                                                 const deflate::Segmenting& segmenting = {}) {
  deflate::Deflater engine(level, threads, segmenting);
  std::vector<std::uint8_t> stream;
  std::vector<std::uint8_t> buffer(out_piece);
  std::size_t offered = 0;
  for (;;) {
    const std::size_t n = std::min(in_piece, data.size() - offered);
    const bool last = end == DataEnd::with_last_piece ? offered + n == data.size() : n == 0;
    const deflate::Step step = engine.run(data.subspan(offered, n), buffer, last);
    offered += step.consumed;
    stream.insert(stream.end(), buffer.begin(),
                  buffer.begin() + static_cast<std::ptrdiff_t>(step.produced));
    if (step.done) {
      return stream;
    }
    if (step.consumed == 0 && step.produced == 0) {
      return {};
    }
  }
}

// The engine's stream for `data` at `level` on `threads` threads from one
// run, with room for everything.
inline std::vector<std::uint8_t> deflateWhole(std::span<const std::uint8_t> data, int level,
                                              unsigned threads = 1,
                                              const deflate::Segmenting& segmenting = {}) {
  return deflateInPieces(data, level, data.size() + 1, data.size() + data.size() / 1000 + 64,
                         DataEnd::with_last_piece, threads, segmenting);
}

// Noise, prose and runs whose parse at level 6 gives stored blocks (the
// noise), dynamic ones (prose and runs) and a fixed one (the few symbols
// left for the final block).
inline Bytes mixedBlocks() {
  Bytes data = noise(40000, 5);
  const Bytes text = prose(40000);
  data.insert(data.end(), text.begin(), text.end());
  // 3 full blocks and 8520 symbols come before the run's last stretch; each
  // 258 bytes of the run are one symbol.
  data.insert(data.end(), 4500000 + (std::size_t{deflate::kSymbolsPerBlock} - 8520 + 3) * 258, 'z');
  return data;
}

}  // namespace qorlib::testing

#endif  // QORLIB_TESTING_DEFLATE_STREAM_H_
