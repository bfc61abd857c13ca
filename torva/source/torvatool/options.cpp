#include "torvatool/options.h"

#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>

#include "qorlib/level.h"
#include "torvatool/option_parser.h"

namespace torvatool {
namespace {

constexpr std::string_view kUsageSuffix =
    " --action [compress|decompress] [--prefix prefix] [--stdout] [--force] FILES...";

}  // namespace

std::optional<int> runOptionStage(std::vector<std::string> args, Settings& settings,
                                  const Console& console) {
  settings = Settings{};
  ParseResult help_information;
  try {
    const std::vector<OptionEntry> table = makeOptionTable(settings);
    help_information = parseOptions(args, table);
  } catch (const UsageError&) {
    // Usage problems are not explained: the usage line alone is shown.
    help_information.help_wanted = true;
  }
  if (help_information.help_wanted) {
    // An empty list fails to parse; it still gets a usage line, without a name.
    const std::string program = args.empty() ? std::string() : args.front();
    printHelp(program + std::string(kUsageSuffix), help_information.options, console.out);
    return 1;
  }
  if (!qorlib::isLevel(settings.compression_level)) {
    std::fprintf(console.err, "Invalid compression level '%s'. Must be between 0 and 9.\n",
                 std::to_string(settings.compression_level).c_str());
    return 1;
  }
  settings.files.assign(std::next(args.begin()), args.end());
  return std::nullopt;
}

}  // namespace torvatool
