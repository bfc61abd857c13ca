// Micro-benchmarks of compressTORVA and uncompressTORVA on whole files, each
// beside zlib's own calls on the same bytes (one compress2 into a destination
// of the container's size; one inflate into a buffer of the exact size), so
// that the library's overhead reads off as the difference of two rows.
//
// Usage: torva_bench_micro [--benchmark_... flags] FILE...
// Benchmark names are ACTION/KIND/LEVEL/WHO, KIND being the file's base name
// without its extension; WHO is "torva", "zlib", or "torva_hint1" for an
// unpacking whose size hint is 1 (a header that states a wrong size).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qorlib/buffer.h"
#include "qorlib/internal/torva_layout.h"
#include "qorlib/torva/container.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kLevels[] = {0, 1, 6, 9};

struct Sample {
  std::string kind;
  Bytes data;
  std::map<int, Bytes> payloads;  // zlib streams by level, made on first use
};

Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "torva_bench_micro: cannot read %s\n", path.c_str());
    std::exit(1);
  }
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string kindOf(const std::string& path) {
  std::string base = path.substr(path.rfind('/') + 1);
  return base.substr(0, base.find('.'));
}

const Bytes& payloadOf(Sample& sample, int level) {
  auto found = sample.payloads.find(level);
  if (found == sample.payloads.end()) {
    qorlib::ByteBuffer container = qorlib::torva::compressTORVA(sample.data, level);
    found = sample.payloads
                .emplace(level, Bytes(container.data() + qorlib::internal::kHeaderSize,
                                      container.data() + container.size()))
                .first;
  }
  return found->second;
}

struct FreeDeleter {
  void operator()(std::uint8_t* p) const { std::free(p); }
};
using Block = std::unique_ptr<std::uint8_t, FreeDeleter>;

Block allocate(std::size_t size) {
  return Block(static_cast<std::uint8_t*>(std::malloc(size == 0 ? 1 : size)));
}

void zlibPack(benchmark::State& state, const Sample& sample, int level) {
  using qorlib::internal::kHeaderSize;
  const std::size_t n = sample.data.size();
  for (auto _ : state) {
    uLongf length = qorlib::internal::compressDestinationSize(n);
    Block out = allocate(kHeaderSize + length);
    if (compress2(out.get() + kHeaderSize, &length, sample.data.data(), n, level) != Z_OK) {
      state.SkipWithError("compress2 failed");
    }
    benchmark::DoNotOptimize(out.get());
  }
}

void zlibUnpack(benchmark::State& state, const Bytes& payload, std::size_t size) {
  for (auto _ : state) {
    Block out = allocate(size);
    z_stream stream{};
    inflateInit(&stream);
    stream.next_in = const_cast<std::uint8_t*>(payload.data());
    stream.avail_in = static_cast<uInt>(payload.size());
    stream.next_out = out.get();
    stream.avail_out = static_cast<uInt>(size);
    if (inflate(&stream, Z_FINISH) != Z_STREAM_END) {
      state.SkipWithError("inflate failed");
    }
    inflateEnd(&stream);
    benchmark::DoNotOptimize(out.get());
  }
}

void registerPacking(Sample& sample, int level) {
  const std::string name = "pack/" + sample.kind + "/" + std::to_string(level) + "/";
  const auto bytes = static_cast<std::int64_t>(sample.data.size());
  benchmark::RegisterBenchmark(
      (name + "torva").c_str(), [&sample, level, bytes](benchmark::State& state) {
        for (auto _ : state) {
          benchmark::DoNotOptimize(qorlib::torva::compressTORVA(sample.data, level).data());
        }
        state.SetBytesProcessed(state.iterations() * bytes);
      });
  benchmark::RegisterBenchmark((name + "zlib").c_str(),
                               [&sample, level, bytes](benchmark::State& state) {
                                 zlibPack(state, sample, level);
                                 state.SetBytesProcessed(state.iterations() * bytes);
                               });
}

void registerUnpacking(Sample& sample, int level) {
  const std::string name = "unpack/" + sample.kind + "/" + std::to_string(level) + "/";
  const auto size = static_cast<std::uint32_t>(sample.data.size());
  const auto unpackWithHint = [&sample, level, size](benchmark::State& state, std::uint32_t hint) {
    const Bytes& payload = payloadOf(sample, level);
    for (auto _ : state) {
      benchmark::DoNotOptimize(qorlib::torva::uncompressTORVA(payload, hint).data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
  };
  benchmark::RegisterBenchmark(
      (name + "torva").c_str(),
      [unpackWithHint, size](benchmark::State& state) { unpackWithHint(state, size); });
  benchmark::RegisterBenchmark(
      (name + "torva_hint1").c_str(),
      [unpackWithHint](benchmark::State& state) { unpackWithHint(state, 1); });
  benchmark::RegisterBenchmark(
      (name + "zlib").c_str(), [&sample, level, size](benchmark::State& state) {
        zlibUnpack(state, payloadOf(sample, level), size);
        state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
      });
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: torva_bench_micro [--benchmark_... flags] FILE...\n");
    return 1;
  }
  // Registered benchmarks keep references into this list: it never grows
  // after the loop below.
  static std::vector<Sample> samples;
  samples.reserve(static_cast<std::size_t>(argc - 1));
  for (int i = 1; i < argc; ++i) {
    samples.push_back(Sample{kindOf(argv[i]), readFile(argv[i]), {}});
  }
  for (Sample& sample : samples) {
    for (const int level : kLevels) {
      registerPacking(sample, level);
      registerUnpacking(sample, level);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
