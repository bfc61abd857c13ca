// The pieces of the option stage: the option table, the parser and the help
// printer, with the types they share.  runOptionStage (options.h) puts them
// together; they are public so that each can be tested on its own.
#ifndef TORVATOOL_OPTION_PARSER_H_
#define TORVATOOL_OPTION_PARSER_H_

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qorlib/error.h"
#include "torvatool/options.h"

namespace torvatool {

// The help description of one option.
struct OptionInfo {
  std::string short_form;
  std::string long_form;
  std::string help;
  bool required = false;

  friend bool operator==(const OptionInfo&, const OptionInfo&) = default;
};

struct ParseResult {
  bool help_wanted = false;
  std::vector<OptionInfo> options;
};

// A command line that cannot be parsed.  Every failure of parseOptions is of
// this type; the option stage catches it and shows the usage line instead of
// the message.  Kind name "torvatool.UsageError".
class UsageError : public qorlib::Error {
 public:
  explicit UsageError(std::string message,
                      qorlib::SourcePlace place = qorlib::SourcePlace::current())
      : Error(std::move(message), place) {}

  std::string_view kind() const noexcept override;
};

// The setting an option writes; the pointee's type is the option's value type.
// A `bool` setting makes the option a flag, which never takes the next argument.
using OptionTarget = std::variant<Action*, std::string*, bool*, std::int32_t*>;

// One entry of the option table.  `names` holds one name, or two joined by
// "|"; the shorter of two is the short name.  The target is borrowed and must
// outlive every parse that uses the entry.
struct OptionEntry {
  std::string_view names;
  std::string_view help;
  OptionTarget target;
  bool required = false;
};

// The tool's option table, in the order the parser scans it, writing into
// `settings` (borrowed: it must outlive the table).
std::vector<OptionEntry> makeOptionTable(Settings& settings);

// Parses `args` (element 0 is the program name) against `table`: writes the
// target of every entry it matches and removes from `args` every argument it
// consumes (options, their values, the first "--", "--help" and "-h"), so that
// the input paths remain, in order.  Option names match byte for byte or,
// when both are valid UTF-8, after Unicode upper-case mapping.
// Returns whether help was asked for and the help description of every entry
// followed by that of the built-in help option.
// Throws UsageError on the first problem (empty `args`, a missing required
// option, an unrecognized option, a missing or unconvertible value); targets
// written before it keep their values.  Throws qorlib::Error when the C.UTF-8
// locale needed for case-insensitive names is unavailable.
ParseResult parseOptions(std::vector<std::string>& args, std::span<const OptionEntry> table);

// Writes `text` as one line and then one line per entry of `options` to `out`,
// the short forms, long forms and "Required" markers aligned in columns.
// Write errors are left in the stream's error state for its owner to find.
void printHelp(const std::string& text, std::span<const OptionInfo> options, std::FILE* out);

}  // namespace torvatool

#endif  // TORVATOOL_OPTION_PARSER_H_
