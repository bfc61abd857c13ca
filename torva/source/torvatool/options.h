// The option stage of torvatool: the settings the command line decides.
#ifndef TORVATOOL_OPTIONS_H_
#define TORVATOOL_OPTIONS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "torvatool/console.h"

namespace torvatool {

// The enumerator names are the only values "--action" accepts.
enum class Action : int { compress = 0, decompress = 1 };

// What the command line decides; read by the per-file driver.
struct Settings {
  Action cli_action = Action::compress;
  std::string prefix;
  bool to_stdout = false;
  bool force_overwrite = false;
  std::int32_t compression_level = 9;
  // The arguments left after parsing, program name excluded, in order.
  std::vector<std::string> files;

  friend bool operator==(const Settings&, const Settings&) = default;
};

// The option stage of the tool's main routine.  Parses `args` (element 0 is
// the program name as typed) into `settings`.  Returns the exit status when
// the run ends here: 1 after printing the usage line (and, when help was
// asked for, the option list) on `console.out`, or after writing the level
// message on `console.err`.  Returns nullopt when the files in
// `settings.files` are to be processed.
std::optional<int> runOptionStage(std::vector<std::string> args, Settings& settings,
                                  const Console& console);

}  // namespace torvatool

#endif  // TORVATOOL_OPTIONS_H_
