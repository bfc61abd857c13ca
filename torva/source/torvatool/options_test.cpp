/*
 * Checks the option stage end to end by feeding it command lines and comparing the exit status,
 * the settings and the text on both output streams with what is expected. Small builders turn each
 * argument list into an expected outcome, and one loop runs the resulting table through the stage
 * with in-memory streams as its console. Separate tests cover the program name in the usage line,
 * the column layout of the help printer, and the error messages, for which the parser is called
 * directly because the stage discards them.
 */
#include "torvatool/options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "torvatool/option_parser.h"
#include "torvatool/testing/help_text.h"
#include "torvatool/testing/memory_stream.h"

namespace torvatool {

// Internal linkage: other test files of the binary may print Settings too.
static void PrintTo(const Settings& settings, std::ostream* os) {
  *os << "{action=" << static_cast<int>(settings.cli_action) << " prefix=\"" << settings.prefix
      << "\" stdout=" << settings.to_stdout << " force=" << settings.force_overwrite
      << " level=" << settings.compression_level << " files=[";
  // The quotes keep an empty file name visible: a list holding one empty name prints differently
  // from an empty list.
  for (const std::string& file : settings.files) {
    *os << '"' << file << "\" ";
  }
  *os << "]}";
}

namespace {

// Held as std::string so that helpShown can join the two texts with +.
const std::string kUsageLine(testing::kUsageLine);
const std::string kOptionLines(testing::kOptionLines);

using testing::MemoryStream;

// What one call of the stage left behind. After a usage failure `settings` may be partly written,
// since targets set before the error keep their values.
struct StageRun {
  std::optional<int> status;
  Settings settings;
  std::string out;
  std::string err;
};

StageRun runStage(std::vector<std::string> args) {
  MemoryStream out;
  MemoryStream err;
  StageRun run;
  // Written before the call, so a stage that forgets its defaults shows up.
  run.settings.prefix = "stale";
  // 3 differs from the default 9 but is an accepted level, so a leftover value gets past the range
  // check and shows up in the settings comparison.
  run.settings.compression_level = 3;
  run.status = runOptionStage(std::move(args), run.settings, {out.file(), err.file()});
  run.out = out.text();
  run.err = err.text();
  return run;
}

// Everything except the files comes from the defaults of Settings, so a changed default moves the
// expectation along with the stage and goes unnoticed here.
Settings compressing(std::vector<std::string> files) {
  Settings settings;
  settings.files = std::move(files);
  return settings;
}

Settings decompressing(std::vector<std::string> files) {
  Settings settings = compressing(std::move(files));
  settings.cli_action = Action::decompress;
  return settings;
}

// `change` is called with a Settings& after the files are set and adjusts the expected value in
// place.
template <class Change>
Settings compressingWith(std::vector<std::string> files, Change change) {
  Settings settings = compressing(std::move(files));
  change(settings);
  return settings;
}

std::string levelMessage(const std::string& level) {
  return "Invalid compression level '" + level + "'. Must be between 0 and 9.\n";
}

// One command line, after the program name "torvatool", and how the stage ends.
struct StageCase {
  std::vector<std::string> args;
  std::optional<Settings> settings;  // set: the files are to be processed
  std::string out;                   // otherwise: status 1 with these outputs
  std::string err;
};

// Both outputs are expected to be empty: a run that goes on to process files must print nothing.
StageCase parsed(std::vector<std::string> args, Settings settings) {
  return {std::move(args), std::move(settings), "", ""};
}
// The usage line comes without the option list, because the parser's exception loses the
// descriptions gathered so far.
StageCase usageFailure(std::vector<std::string> args) {
  return {std::move(args), std::nullopt, kUsageLine, ""};
}
// The arguments must include a valid action: a missing required option throws before the help
// names are looked for, so "-h" alone is a usageFailure.
StageCase helpShown(std::vector<std::string> args) {
  return {std::move(args), std::nullopt, kUsageLine + kOptionLines, ""};
}
// The value must first convert to 32 bits. 2147483647 does and is then refused by the range check,
// whereas 2147483648 already fails in the parser and is a usageFailure.
StageCase levelRejected(std::vector<std::string> args, const std::string& level) {
  return {std::move(args), std::nullopt, "", levelMessage(level)};
}

// The brackets show where each argument begins and ends, so an empty one appears as [].
std::string describeArgs(const std::vector<std::string>& args) {
  std::string text = "args:";
  for (const std::string& arg : args) {
    text += " [" + arg + "]";
  }
  return text;
}

TEST(OptionStageTest, CommandLinesGiveSettingsOrEndTheRun) {
  // The inner lambda captures by copy because it runs after the outer call has returned and its
  // parameter is gone.
  const auto forced = [](bool value) {
    return [value](Settings& s) { s.force_overwrite = value; };
  };
  const auto level = [](std::int32_t value) {
    return [value](Settings& s) { s.compression_level = value; };
  };
  const auto prefix = [](const std::string& value) {
    return [value](Settings& s) { s.prefix = value; };
  };
  // Many outcomes follow from the table being scanned one entry at a time, action first. In
  // "--prefix -a compress data.bin" the action scan removes "-a compress", so the prefix scan then
  // finds "data.bin" next to "--prefix". A scan takes a flag only once, so the second "-f" remains
  // and is refused as unrecognized. "--prefix=" counts as having no value and takes "x", leaving
  // no files. "-l=5" yields the value "=5", which is not a number.
  const StageCase cases[] = {
      usageFailure({}),
      usageFailure({"-h"}),
      usageFailure({"--", "-a", "compress"}),
      helpShown({"-a", "compress", "-h"}),
      helpShown({"--help", "x", "-a", "compress"}),
      parsed({"-a", "compress", "--", "--help"}, compressing({"--help"})),
      usageFailure({"-a", "compress", "-H"}),
      usageFailure({"-a", "compress", "--HELP"}),
      parsed({"-A", "compress"}, compressing({})),
      parsed({"--ACTION", "compress"}, compressing({})),
      // Upper-case mapping beyond ASCII: U+017F LONG S maps to "S".
      parsed({"-a", "compress", "--\xC5\xBFtdout"},
             compressingWith({}, [](Settings& s) { s.to_stdout = true; })),
      usageFailure({"--\xC3\x80"
                    "CTION",
                    "compress"}),
      usageFailure({"-a", "compress", "--\xC5"}),
      parsed({"--action=decompress", "x"}, decompressing({"x"})),
      parsed({"--action", "decompress", "x"}, decompressing({"x"})),
      parsed({"-a", "decompress", "x"}, decompressing({"x"})),
      parsed({"-adecompress", "x"}, decompressing({"x"})),
      parsed({"--a", "decompress", "x"}, decompressing({"x"})),
      usageFailure({"-a=decompress", "x"}),
      usageFailure({"-action", "x"}),
      usageFailure({"-a", "Compress", "x"}),
      usageFailure({"-a", "compressed", "x"}),
      usageFailure({"-a"}),
      usageFailure({"-a", "--", "x"}),
      parsed({"-a", "compress", "-a", "decompress", "x"}, decompressing({"x"})),
      usageFailure({"-a", "compress", "-f", "-f", "x"}),
      parsed({"-a", "compress", "--force=false"}, compressingWith({}, forced(false))),
      parsed({"-a", "compress", "--force=TRUE"}, compressingWith({}, forced(true))),
      parsed({"-a", "compress", "--FORCE=fAlSe"}, compressingWith({}, forced(false))),
      parsed({"-a", "compress", "--force="}, compressingWith({}, forced(true))),
      usageFailure({"-a", "compress", "--force=yes"}),
      usageFailure({"-a", "compress", "-f=true"}),
      parsed({"-a", "compress", "-f", "true"}, compressingWith({"true"}, forced(true))),
      usageFailure({"-a", "compress", "-fo"}),
      parsed({"-a", "compress", "-l5"}, compressingWith({}, level(5))),
      parsed({"-a", "compress", "--level=+5"}, compressingWith({}, level(5))),
      parsed({"-a", "compress", "--level", "05"}, compressingWith({}, level(5))),
      parsed({"-a", "compress", "-L", "-0"}, compressingWith({}, level(0))),
      usageFailure({"-a", "compress", "-l=5"}),
      usageFailure({"-a", "compress", "--level", "5x"}),
      usageFailure({"-a", "compress", "--level", " 5"}),
      usageFailure({"-a", "compress", "--level", "+-5"}),
      usageFailure({"-a", "compress", "--level", "+"}),
      usageFailure({"-a", "compress", "--level", ""}),
      usageFailure({"-a", "compress", "--level="}),
      usageFailure({"-a", "compress", "--level", "2147483648"}),
      levelRejected({"-a", "compress", "--level", "-1"}, "-1"),
      levelRejected({"-a", "compress", "-l", "10"}, "10"),
      levelRejected({"-a", "compress", "-l", "2147483647"}, "2147483647"),
      levelRejected({"-a", "compress", "--level=-2147483648"}, "-2147483648"),
      parsed({"-a", "compress", "--prefix=", "x"}, compressingWith({}, prefix("x"))),
      parsed({"-a", "compress", "--prefix", ""}, compressing({})),
      parsed({"-a", "compress", "--prefix=a=b"}, compressingWith({}, prefix("a=b"))),
      parsed({"-a", "compress", "-p", "--"}, compressingWith({}, prefix("--"))),
      parsed({"--prefix", "-a", "compress", "data.bin"}, compressingWith({}, prefix("data.bin"))),
      usageFailure({"--prefix", "--", "-a", "compress"}),
      parsed({"x", "-a", "compress", "y"}, compressing({"x", "y"})),
      usageFailure({"-a", "compress", "--act", "x"}),
      parsed({"-a", "compress", "--", "-x", "--"}, compressing({"-x", "--"})),
      usageFailure({"-a", "compress", "-", "x"}),
      parsed({"-a", "compress", ""}, compressing({""})),
  };
  for (const StageCase& c : cases) {
    // The expectations below do not stop the loop, so this trace tells which command line a
    // failure belongs to.
    SCOPED_TRACE(describeArgs(c.args));
    std::vector<std::string> args = c.args;
    // The cases leave out the program name, so the empty case reaches the stage as a lone name and
    // fails for want of an action.
    args.insert(args.begin(), "torvatool");
    const StageRun run = runStage(std::move(args));
    if (c.settings) {
      EXPECT_EQ(run.status, std::nullopt);
      EXPECT_EQ(run.settings, *c.settings);
    } else {
      // Settings are not compared here, since the stage makes no promise about them once the run
      // ends.
      EXPECT_EQ(run.status, 1);
    }
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
}

TEST(OptionStageTest, HelpStartsWithTheProgramNameAsTyped) {
  // Backslashes, a space and non-ASCII bytes must come through unchanged. The escape \xB8 ends by
  // itself because "r" is not a hex digit.
  const std::string program = "C:\\Tools\\t\xC3\xB8rva tool.exe";
  const StageRun run = runStage({program, "-a", "compress", "--help"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(
      run.out,
      program +
          " --action [compress|decompress] [--prefix prefix] [--stdout] [--force] FILES...\n" +
          kOptionLines);
}

TEST(PrintHelpTest, WithoutRequiredEntriesTheMarkerIsOneBlank) {
  MemoryStream out;
  // The empty short form must still fill its column.
  const OptionInfo options[] = {{"", "--x", "X", false}, {"-y", "--yy", "Y", false}};
  printHelp("text", options, out.file());
  // The columns are 2 and 4 wide and right-aligned, so "--x" follows two blanks for the short
  // form, one separator and one of padding.
  EXPECT_EQ(out.text(), "text\n    --x X\n-y --yy Y\n");
}

TEST(ParseOptionsTest, FailuresCarryTheirReason) {
  struct FailureCase {
    std::vector<std::string> args;
    std::string message;
  };
  // These lists include the program name, so the first one is truly empty. "action|a" is quoted as
  // the table spells it, and "--level=" as it was typed.
  const FailureCase cases[] = {
      {{}, "Invalid arguments string passed: program name missing"},
      {{"t", "x"}, "Required option action|a was not supplied"},
      {{"t", "-a", "compress", "-x"}, "Unrecognized option -x"},
      {{"t", "-a"}, "Missing value for argument -a."},
      {{"t", "-a", "compress", "--level="}, "Missing value for argument --level=."},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(describeArgs(c.args));
    Settings settings;
    std::vector<std::string> args = c.args;
    try {
      // The temporary table lives until the call returns, and `settings`, which it points into,
      // outlives it.
      parseOptions(args, makeOptionTable(settings));
      ADD_FAILURE() << "no error";
    } catch (const UsageError& error) {
      EXPECT_EQ(error.kind(), "torvatool.UsageError");
      EXPECT_EQ(error.message(), c.message);
    }
  }
}

}  // namespace
}  // namespace torvatool
