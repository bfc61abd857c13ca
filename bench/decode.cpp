// In-process decode throughput: the library's inflater, zlib's inflate and
// libdeflate (the anchor: the fastest decoder at hand, which needs the
// whole stream and the whole output in memory) decode one container's
// payload from memory into memory, on the calling thread.
//
// Usage: torva_bench_decode inflater|zlib|libdeflate|chunked:THREADS[:KIB] CONTAINER [ROUNDS]
// The container is read whole first; each decoder then decodes its payload
// ROUNDS times (default 3) into one buffer of the header's uncompressed
// size, and the program prints one line per round: wall seconds, CPU
// seconds, data bytes.  The first round also touches the output's pages,
// so the benchmark takes the later ones.  Each round's result is checked:
// the stream's end with its Adler-32 matched, exactly the header's length.
// `chunked:THREADS` is the library's inflater that cuts the stream into
// chunks for THREADS threads beside the calling one, reading the payload
// and writing the data from memory as the tool streams them; `:KIB` sets
// the compressed size of a chunk.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fail.h"
#include "qorlib/inflate/chunked_inflater.h"
#include "qorlib/inflate/inflater.h"
#include "qorlib/internal/torva_layout.h"
#include "whole_file.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Decoder = std::function<std::size_t(std::span<const std::uint8_t>, std::span<std::uint8_t>)>;

// Each decoder returns the data's length, or fails.
std::size_t withInflater(std::span<const std::uint8_t> stream, std::span<std::uint8_t> out) {
  qorlib::inflate::Inflater inflater(15);
  std::size_t produced = 0;
  for (;;) {
    const qorlib::inflate::Step step = inflater.run(stream, out.subspan(produced));
    stream = stream.subspan(step.consumed);
    produced += step.produced;
    if (step.status == qorlib::inflate::Status::end) {
      return produced;
    }
    if (step.status != qorlib::inflate::Status::more ||
        (step.consumed == 0 && step.produced == 0)) {
      fail("the inflater failed");
    }
  }
}

Decoder chunkedOn(unsigned threads, qorlib::inflate::ChunkSizes sizes) {
  return [threads, sizes](std::span<const std::uint8_t> stream, std::span<std::uint8_t> out) {
    const qorlib::inflate::StreamReader read = [&stream](std::span<std::uint8_t> buffer) {
      const std::size_t n = std::min(buffer.size(), stream.size());
      std::copy_n(stream.begin(), n, buffer.begin());
      stream = stream.subspan(n);
      return n;
    };
    std::size_t produced = 0;
    const qorlib::inflate::DataWriter write = [&](std::span<const std::uint8_t> data) {
      if (data.size() > out.size() - produced) {
        fail("the data is longer than the header states");
      }
      std::copy(data.begin(), data.end(), out.begin() + static_cast<std::ptrdiff_t>(produced));
      produced += data.size();
    };
    const qorlib::inflate::ChunkedOutcome outcome =
        qorlib::inflate::inflateOnThreads(read, write, threads, sizes);
    if (outcome.status != qorlib::inflate::Status::end) {
      fail("the chunked inflater failed");
    }
    return produced;
  };
}

// THREADS[:KIB] as the chunked decoder.
Decoder chunkedOn(std::string_view settings) {
  qorlib::inflate::ChunkSizes sizes;
  const std::size_t colon = settings.find(':');
  if (colon != std::string_view::npos) {
    sizes.input = std::size_t{1024} * std::stoul(std::string(settings.substr(colon + 1)));
  }
  return chunkedOn(static_cast<unsigned>(std::stoul(std::string(settings.substr(0, colon)))),
                   sizes);
}

std::size_t withZlib(std::span<const std::uint8_t> stream, std::span<std::uint8_t> out) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) {
    fail("inflateInit failed");
  }
  z.next_in = const_cast<std::uint8_t*>(stream.data());  // zlib's API is not const
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int ret = inflate(&z, Z_FINISH);
  const std::size_t produced = z.total_out;
  inflateEnd(&z);
  if (ret != Z_STREAM_END) {
    fail("inflate failed");
  }
  return produced;
}

std::size_t withLibdeflate(std::span<const std::uint8_t> stream, std::span<std::uint8_t> out) {
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  if (decompressor == nullptr) {
    fail("out of memory");
  }
  std::size_t produced = 0;
  const libdeflate_result ret = libdeflate_zlib_decompress(
      decompressor, stream.data(), stream.size(), out.data(), out.size(), &produced);
  libdeflate_free_decompressor(decompressor);
  if (ret != LIBDEFLATE_SUCCESS) {
    fail("libdeflate failed");
  }
  return produced;
}

double cpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    fail("usage: torva_bench_decode inflater|zlib|libdeflate|chunked:THREADS CONTAINER [ROUNDS]");
  }
  const std::string_view name = argv[1];
  constexpr std::string_view kChunked = "chunked:";
  const Decoder decoder = name == "inflater"           ? Decoder(withInflater)
                          : name == "zlib"             ? Decoder(withZlib)
                          : name == "libdeflate"       ? Decoder(withLibdeflate)
                          : name.starts_with(kChunked) ? chunkedOn(name.substr(kChunked.size()))
                                                       : nullptr;
  const int rounds = argc == 4 ? std::atoi(argv[3]) : 3;
  if (!decoder || rounds < 1) {
    fail("bad decoder or round count");
  }
  const std::optional<Bytes> read = readWhole(argv[2]);
  if (!read) {
    fail(std::string("cannot read ") + argv[2]);
  }
  const Bytes& container = *read;
  using namespace qorlib::internal;
  if (container.size() < kHeaderSize) {
    fail("not a container");
  }
  const std::uint32_t compressed = loadLittleEndian32(container.data() + kCompressedSizeOffset);
  const std::uint32_t length = loadLittleEndian32(container.data() + kUncompressedSizeOffset);
  const std::span<const std::uint8_t> payload = std::span(container).subspan(
      kHeaderSize, std::min<std::size_t>(compressed, container.size() - kHeaderSize));
  // Room for one byte more than the header states, so that a longer result shows.
  Bytes out(std::size_t{length} + 1);
  for (int round = 0; round < rounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = cpuSeconds();
    const std::size_t produced = decoder(payload, out);
    const double cpu = cpuSeconds() - cpu_start;
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    if (produced != length) {
      fail("decoded " + std::to_string(produced) + " bytes, the header states " +
           std::to_string(length));
    }
    std::printf("%.6f %.6f %zu\n", wall.count(), cpu, produced);
  }
  return 0;
}
