#include "torvatool/option_parser.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <system_error>

#include "torvatool/platform.h"

namespace torvatool {
namespace {

constexpr const char* kRequiredMarker = " Required: ";

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// ---- Option names -----------------------------------------------------------

// The names of a table entry; `short_name` is empty when the entry has one name.
struct EntryNames {
  std::string_view short_name;
  std::string_view long_name;
};

EntryNames splitNames(std::string_view names) {
  const std::size_t bar = names.find('|');
  if (bar == std::string_view::npos) {
    return {{}, names};
  }
  const std::string_view first = names.substr(0, bar);
  const std::string_view second = names.substr(bar + 1);
  if (second.size() < first.size()) {
    return {second, first};
  }
  return {first, second};
}

// Appends rather than using operator+, which trips a false -Wrestrict in g++ 12.
std::string withPrefix(std::string_view dashes, std::string_view name) {
  std::string form(dashes);
  form += name;
  return form;
}

OptionInfo describe(const OptionEntry& entry) {
  const EntryNames names = splitNames(entry.names);
  OptionInfo info;
  if (!names.short_name.empty()) {
    info.short_form = withPrefix("-", names.short_name);
  }
  info.long_form = withPrefix("--", names.long_name);
  info.help = entry.help;
  info.required = entry.required;
  return info;
}

OptionInfo helpOptionInfo() {
  return {"-h", "--help", "This help information.", false};
}

// ---- Case-insensitive name comparison ---------------------------------------

bool equalIgnoringCase(std::string_view typed, std::string_view name) {
  const std::optional<std::wstring> typed_upper = platform::upperCase(typed);
  if (!typed_upper) {
    return false;
  }
  const std::optional<std::wstring> name_upper = platform::upperCase(name);
  return name_upper && *typed_upper == *name_upper;
}

bool sameName(std::string_view typed, std::string_view name) {
  return typed == name || equalIgnoringCase(typed, name);
}

bool matchesEntry(std::string_view typed, const EntryNames& names) {
  return (!names.short_name.empty() && sameName(typed, names.short_name)) ||
         sameName(typed, names.long_name);
}

// ---- Arguments and values ---------------------------------------------------

// An argument read as an option: the name typed and the value attached to it
// (empty when none was).  Both view the argument.
struct OptionArgument {
  std::string_view name;
  std::string_view value;
};

std::optional<OptionArgument> splitOption(std::string_view argument) {
  if (!argument.starts_with('-')) {
    return std::nullopt;
  }
  std::string_view rest = argument.substr(1);
  if (rest.size() >= 2 && rest.starts_with('-')) {
    rest.remove_prefix(1);
    const std::size_t equals = rest.find('=');
    if (equals == std::string_view::npos) {
      return OptionArgument{rest, {}};
    }
    return OptionArgument{rest.substr(0, equals), rest.substr(equals + 1)};
  }
  if (rest.empty()) {
    return std::nullopt;
  }
  // A short name is one byte; whatever follows, "=" included, is its value.
  return OptionArgument{rest.substr(0, 1), rest.substr(1)};
}

Action toAction(std::string_view value) {
  if (value == "compress") {
    return Action::compress;
  }
  if (value == "decompress") {
    return Action::decompress;
  }
  throw UsageError("Invalid action '" + std::string(value) + "'");
}

char asciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

bool toBool(std::string_view value) {
  if (equalIgnoringAsciiCase(value, "true")) {
    return true;
  }
  if (equalIgnoringAsciiCase(value, "false")) {
    return false;
  }
  throw UsageError("Invalid boolean '" + std::string(value) + "'");
}

std::int32_t toInt32(std::string_view value) {
  std::string_view digits = value;
  // from_chars reads a leading "-" but not a "+"; a "+" is skipped here unless
  // a second sign follows it, which from_chars then refuses.
  if (digits.starts_with('+') && !digits.substr(1).starts_with('-')) {
    digits.remove_prefix(1);
  }
  std::int32_t number = 0;
  const char* const end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, number);
  if (error != std::errc{} || stop != end) {
    throw UsageError("Invalid 32-bit integer '" + std::string(value) + "'");
  }
  return number;
}

void storeValue(const OptionTarget& target, std::string_view value) {
  std::visit(Overloaded{
                 [value](Action* action) { *action = toAction(value); },
                 [value](std::string* text) { text->assign(value); },
                 [value](bool* flag) { *flag = toBool(value); },
                 [value](std::int32_t* number) { *number = toInt32(value); },
             },
             target);
}

std::string takeArgument(std::vector<std::string>& args, std::size_t i) {
  std::string argument = std::move(args[i]);
  args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
  return argument;
}

// ---- The parse --------------------------------------------------------------

// Consumes every occurrence of `entry` before the first "--", each with its
// value, so that the last occurrence wins.  Returns whether any matched.
bool scanForEntry(std::vector<std::string>& args, const OptionEntry& entry) {
  const EntryNames names = splitNames(entry.names);
  const bool is_flag = std::holds_alternative<bool*>(entry.target);
  bool matched = false;
  std::size_t i = 1;
  while (i < args.size() && args[i] != "--") {
    const std::optional<OptionArgument> option = splitOption(args[i]);
    if (!option || !matchesEntry(option->name, names)) {
      ++i;
      continue;
    }
    matched = true;
    std::string value(option->value);
    const std::string argument = takeArgument(args, i);
    if (is_flag) {
      // A flag never takes the next argument, and a scan consumes it once: a
      // repeated flag is left for the final pass to refuse.
      storeValue(entry.target, value.empty() ? "true" : value);
      return true;
    }
    if (value.empty()) {
      if (i == args.size()) {
        throw UsageError("Missing value for argument " + argument + ".");
      }
      // The next argument is the value whatever it looks like, "--" included.
      value = takeArgument(args, i);
    }
    storeValue(entry.target, value);
  }
  return matched;
}

// Removes the help names and the first "--", and refuses every other argument
// before that "--" that still looks like an option.  Returns whether help was
// asked for.
bool takeHelpAndCheckLeftovers(std::vector<std::string>& args) {
  bool help_wanted = false;
  std::size_t i = 1;
  while (i < args.size()) {
    const std::string& argument = args[i];
    if (argument == "--") {
      takeArgument(args, i);
      break;
    }
    if (!argument.starts_with('-')) {
      ++i;
      continue;
    }
    if (argument != "--help" && argument != "-h") {
      throw UsageError("Unrecognized option " + argument);
    }
    help_wanted = true;
    takeArgument(args, i);
  }
  return help_wanted;
}

int widest(std::span<const OptionInfo> options, std::string OptionInfo::*form) {
  std::size_t width = 0;
  for (const OptionInfo& option : options) {
    width = std::max(width, (option.*form).size());
  }
  return static_cast<int>(width);
}

}  // namespace

std::string_view UsageError::kind() const noexcept {
  return "torvatool.UsageError";
}

std::vector<OptionEntry> makeOptionTable(Settings& settings) {
  return {
      {"action|a", "Action to take", &settings.cli_action, true},
      {"prefix|p", "Prefix for output files", &settings.prefix, false},
      {"stdout|o", "Write to stdout", &settings.to_stdout, false},
      {"force|f", "Force overwrite files", &settings.force_overwrite, false},
      {"level|l", "Compression level, default 9", &settings.compression_level, false},
  };
}

ParseResult parseOptions(std::vector<std::string>& args, std::span<const OptionEntry> table) {
  if (args.empty()) {
    throw UsageError("Invalid arguments string passed: program name missing");
  }
  ParseResult result;
  for (const OptionEntry& entry : table) {
    result.options.push_back(describe(entry));
    const bool matched = scanForEntry(args, entry);
    if (entry.required && !matched) {
      throw UsageError("Required option " + std::string(entry.names) + " was not supplied");
    }
  }
  result.help_wanted = takeHelpAndCheckLeftovers(args);
  result.options.push_back(helpOptionInfo());
  return result;
}

void printHelp(const std::string& text, std::span<const OptionInfo> options, std::FILE* out) {
  std::fprintf(out, "%s\n", text.c_str());
  const int short_width = widest(options, &OptionInfo::short_form);
  const int long_width = widest(options, &OptionInfo::long_form);
  const bool any_required =
      std::ranges::any_of(options, [](const OptionInfo& option) { return option.required; });
  const int marker_width = any_required ? static_cast<int>(std::strlen(kRequiredMarker)) : 1;
  for (const OptionInfo& option : options) {
    std::fprintf(out, "%*s %*s%*s%s\n", short_width, option.short_form.c_str(), long_width,
                 option.long_form.c_str(), marker_width, option.required ? kRequiredMarker : " ",
                 option.help.c_str());
  }
}

}  // namespace torvatool
