// The deflate engine beside zlib's compress2, on one core: each run reads a
// file whole, makes its zlib stream with one of the two, and writes the
// stream to OUTDIR/<base name of FILE>.z, so that the benchmark can time the
// two side by side and check that their bytes are the same.
//
// Usage: torva_bench_engine engine|compress2 LEVEL OUTDIR FILE [THREADS]
// The engine is fed the data in pieces of 1 MiB, as a streaming packer
// would, and writes into the same room that compress2 gets in its one call
// (the room a container's stream is given).
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fail.h"
#include "qorlib/deflate/deflater.h"
#include "qorlib/internal/torva_layout.h"
#include "whole_file.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes withCompress2(const Bytes& data, int level) {
  uLongf length = qorlib::internal::compressDestinationSize(data.size());
  Bytes out(length);
  if (compress2(out.data(), &length, data.data(), data.size(), level) != Z_OK) {
    fail("compress2 failed");
  }
  out.resize(length);
  return out;
}

Bytes withEngine(const Bytes& data, int level, unsigned threads) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  qorlib::deflate::Deflater engine(level, threads);
  // The same room compress2 gets, filled in place.
  Bytes out(qorlib::internal::compressDestinationSize(data.size()));
  const std::span<const std::uint8_t> all(data);
  const std::span<std::uint8_t> room(out);
  std::size_t offered = 0;
  std::size_t produced = 0;
  for (;;) {
    const std::size_t n = std::min(kPiece, data.size() - offered);
    const auto step =
        engine.run(all.subspan(offered, n), room.subspan(produced), offered + n == data.size());
    offered += step.consumed;
    produced += step.produced;
    if (step.done) {
      out.resize(produced);
      return out;
    }
    if (produced == out.size()) {
      fail("the stream does not fit the room compress2 gets");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    fail("usage: torva_bench_engine engine|compress2 LEVEL OUTDIR FILE [THREADS]");
  }
  const int threads = argc == 6 ? std::atoi(argv[5]) : 1;
  const std::string_view mode = argv[1];
  const int level = std::atoi(argv[2]);
  if (level < 0 || level > 9 || threads < 1 || (mode != "engine" && mode != "compress2")) {
    fail("bad mode, level or thread count");
  }
  const std::string path = argv[4];
  const std::optional<Bytes> read = readWhole(path);
  if (!read) {
    fail("cannot read " + path);
  }
  const Bytes& data = *read;
  const Bytes stream = mode == "engine" ? withEngine(data, level, static_cast<unsigned>(threads))
                                        : withCompress2(data, level);
  const std::string target =
      std::string(argv[3]) + "/" + path.substr(path.find_last_of('/') + 1) + ".z";
  std::ofstream out(target, std::ios::binary);
  out.write(reinterpret_cast<const char*>(stream.data()),
            static_cast<std::streamsize>(stream.size()));
  if (!out.flush()) {
    fail("cannot write " + target);
  }
  return 0;
}
