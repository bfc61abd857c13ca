// Reading a benchmark's input before the clock starts.
#ifndef TORVA_BENCH_WHOLE_FILE_H_
#define TORVA_BENCH_WHOLE_FILE_H_

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

// The file at `path`, read in one call into a buffer of its size (a
// byte-by-byte read took about 0.2 s of every run on 64 MiB); nullopt when
// it cannot be opened or read.
inline std::optional<std::vector<std::uint8_t>> readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> data(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()))) {
    return std::nullopt;
  }
  return data;
}

#endif  // TORVA_BENCH_WHOLE_FILE_H_
