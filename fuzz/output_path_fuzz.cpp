// Runs the output path rules on arbitrary text: the input up to its first
// NUL byte is the path, the rest the prefix.  The rules work on text alone,
// so besides not crashing they must keep a few promises that the driver
// relies on: the output name ends with the prefix and the input's base name,
// the base name is one component, and nothing grows beyond its pieces.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_target.h"
#include "torvatool/output_path.h"

namespace {

using torvatool::baseName;
using torvatool::directoryPart;
using torvatool::outputPath;

// What separates the parts of a Windows-style path: the two directory
// separators, and the colon after a drive letter.
constexpr std::string_view kDirectorySeparators = "/\\";
constexpr std::string_view kAnySeparator = "/\\:";

bool isOneOf(char c, std::string_view set) {
  return set.find(c) != std::string_view::npos;
}

// `text` up to and including its last character that is not a directory
// separator.
std::string_view beforeTrailingSeparators(std::string_view text) {
  const std::size_t last = text.find_last_not_of(kDirectorySeparators);
  return text.substr(0, last == std::string_view::npos ? 0 : last + 1);
}

void checkBaseName(std::string_view path) {
  const std::string base = baseName(path);
  const bool lone_separator = base.size() == 1 && isOneOf(base[0], kDirectorySeparators);
  if (!lone_separator) {
    // One component: the last one of the path, without any separator.
    FUZZ_CHECK(base.find_first_of(kAnySeparator) == std::string::npos);
    FUZZ_CHECK(beforeTrailingSeparators(path).ends_with(base));
  }
  FUZZ_CHECK(baseName(base) == base);
}

void checkDirectoryPart(std::string_view path) {
  const std::string directory = directoryPart(path);
  // Empty when only separators stand before the last one ("\\//x").
  FUZZ_CHECK(directory == "." || path.starts_with(directory));
}

void checkOutputPath(std::string_view path, std::string_view prefix) {
  const std::string name = std::string(prefix) + baseName(path);
  const std::string output = outputPath(path, prefix);
  // The name is never cut: the output always ends with it.
  FUZZ_CHECK(std::string_view(output).ends_with(name));
  FUZZ_CHECK(output.size() <= path.size() + prefix.size() + 2);
  if (!name.empty() && !isOneOf(name[0], kAnySeparator) &&
      prefix.find_first_of(kAnySeparator) == std::string::npos) {
    // A prefix without separators keeps the output beside the input.
    const std::string directory = directoryPart(path);
    const bool ends_open = directory.empty() || isOneOf(directory.back(), kDirectorySeparators);
    FUZZ_CHECK(output == directory + "\\" + name || (ends_open && output == directory + name));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = text.find('\0');
  const std::string_view path = text.substr(0, nul);
  const std::string_view prefix = nul == std::string_view::npos ? "" : text.substr(nul + 1);
  checkBaseName(path);
  checkDirectoryPart(path);
  checkOutputPath(path, prefix);
  return 0;
}
