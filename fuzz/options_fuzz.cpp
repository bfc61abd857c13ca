// Parses arbitrary command lines: the input, split at NUL bytes, is the
// argument list after a fixed program name.  A parse either fails with a
// UsageError or leaves a consistent result, and the option stage agrees
// with the parser about which paths remain.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_target.h"
#include "torvatool/option_parser.h"
#include "torvatool/options.h"

namespace {

using torvatool::Action;
using torvatool::ParseResult;
using torvatool::Settings;

const char kProgram[] = "torvatool";

std::vector<std::string> argumentsOf(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args{kProgram};
  if (size == 0) {
    return args;
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  for (std::size_t nul = text.find('\0'); nul != std::string_view::npos;
       nul = text.find('\0', start)) {
    args.emplace_back(text.substr(start, nul - start));
    start = nul + 1;
  }
  args.emplace_back(text.substr(start));
  return args;
}

bool isSubsequence(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  auto next = whole.begin();
  for (const std::string& arg : part) {
    next = std::find(next, whole.end(), arg);
    if (next == whole.end()) {
      return false;
    }
    ++next;
  }
  return true;
}

bool contains(const std::vector<std::string>& args, std::string_view wanted) {
  return std::find(args.begin() + 1, args.end(), wanted) != args.end();
}

// A text setting holds an argument or the part of one after the name.
bool comesFromAnArgument(const std::string& value, const std::vector<std::string>& args) {
  return value.empty() || std::any_of(args.begin() + 1, args.end(), [&](const std::string& arg) {
           return arg.find(value) != std::string::npos;
         });
}

void checkParsed(const std::vector<std::string>& input, const std::vector<std::string>& left,
                 const ParseResult& result, const Settings& settings) {
  FUZZ_CHECK(!left.empty() && left.front() == kProgram);
  FUZZ_CHECK(left.size() < input.size());  // "--action" and its value are gone
  FUZZ_CHECK(isSubsequence(left, input));
  // Unpacking is chosen only by an argument that says so.
  FUZZ_CHECK(settings.cli_action == Action::compress || comesFromAnArgument("decompress", input));
  FUZZ_CHECK(comesFromAnArgument(settings.prefix, input));
  FUZZ_CHECK(result.options.size() == 6);
  FUZZ_CHECK(result.options.front().long_form == "--action" && result.options.front().required);
  FUZZ_CHECK(result.options.back().long_form == "--help");
  FUZZ_CHECK(!result.help_wanted || contains(input, "--help") || contains(input, "-h"));
  if (!contains(input, "--")) {
    // Without an end of the options, every argument that looks like an
    // option was consumed or refused.
    FUZZ_CHECK(std::none_of(left.begin() + 1, left.end(),
                            [](const std::string& arg) { return arg.starts_with('-'); }));
  }
}

std::optional<std::vector<std::string>> parse(const std::vector<std::string>& input,
                                              bool& help_wanted) {
  Settings settings;
  const std::vector<torvatool::OptionEntry> table = torvatool::makeOptionTable(settings);
  std::vector<std::string> left = input;
  try {
    const ParseResult result = torvatool::parseOptions(left, table);
    checkParsed(input, left, result, settings);
    help_wanted = result.help_wanted;
  } catch (const torvatool::UsageError&) {
    return std::nullopt;
  }
  return left;
}

std::FILE* nullStream() {
  static std::FILE* const stream = std::fopen("/dev/null", "w");
  FUZZ_CHECK(stream != nullptr);
  return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> input = argumentsOf(data, size);
  bool help_wanted = false;
  const std::optional<std::vector<std::string>> left = parse(input, help_wanted);

  Settings settings;
  const std::optional<int> status =
      torvatool::runOptionStage(input, settings, {nullStream(), nullStream()});
  if (status) {
    FUZZ_CHECK(*status == 1);
    return 0;
  }
  // The stage goes on only after a parse without help and with a valid level.
  FUZZ_CHECK(left && !help_wanted);
  FUZZ_CHECK(settings.compression_level >= 0 && settings.compression_level <= 9);
  FUZZ_CHECK(
      std::equal(settings.files.begin(), settings.files.end(), left->begin() + 1, left->end()));
  return 0;
}
