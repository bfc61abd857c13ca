// For tests: the help text as the tool must print it for a program typed as
// "torvatool", byte for byte.
#ifndef TORVATOOL_TESTING_HELP_TEXT_H_
#define TORVATOOL_TESTING_HELP_TEXT_H_

#include <string_view>

namespace torvatool::testing {

// The usage line, all that a failed parse prints.
inline constexpr std::string_view kUsageLine =
    "torvatool --action [compress|decompress] [--prefix prefix] [--stdout] [--force] FILES...\n";

// The option lines that follow it when help is asked for.
inline constexpr std::string_view kOptionLines =
    "-a --action Required: Action to take\n"
    "-p --prefix           Prefix for output files\n"
    "-o --stdout           Write to stdout\n"
    "-f  --force           Force overwrite files\n"
    "-l  --level           Compression level, default 9\n"
    "-h   --help           This help information.\n";

}  // namespace torvatool::testing

#endif  // TORVATOOL_TESTING_HELP_TEXT_H_
