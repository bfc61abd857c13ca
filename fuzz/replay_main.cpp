// Replays fuzz inputs without libFuzzer: feeds every file of the folders
// named on the command line to LLVMFuzzerTestOneInput, so that the seed
// corpus and every crash input ever found run as ordinary tests with any
// compiler.  Files whose names begin with "." are skipped (they keep empty
// folders in the tree).  Exits 1 when a folder cannot be read or holds no
// input at all; a failing input ends the process through the target's own
// checks.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz_target.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputsIn(const fs::path& folder) {
  std::vector<fs::path> inputs;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().filename().string().front() != '.') {
      inputs.push_back(entry.path());
    }
  }
  // A fixed order makes a failing run repeat exactly.
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

std::vector<std::uint8_t> readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t replayed = 0;
  for (int i = 1; i < argc; ++i) {
    std::error_code error;
    if (!fs::is_directory(argv[i], error)) {
      std::fprintf(stderr, "replay: %s is not a folder\n", argv[i]);
      return 1;
    }
    for (const fs::path& input : inputsIn(argv[i])) {
      std::fprintf(stderr, "replay: %s\n", input.c_str());
      const std::vector<std::uint8_t> bytes = readAll(input);
      LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
      ++replayed;
    }
  }
  if (replayed == 0) {
    std::fprintf(stderr, "replay: no inputs found\n");
    return 1;
  }
  std::fprintf(stderr, "replay: %zu inputs passed\n", replayed);
  return 0;
}
