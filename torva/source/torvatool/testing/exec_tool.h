// For end-to-end tests: the last step of a forked child that runs the built
// program.
#ifndef TORVATOOL_TESTING_EXEC_TOOL_H_
#define TORVATOOL_TESTING_EXEC_TOOL_H_

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace torvatool::testing {

// Replaces the calling process with `binary`, typed as "torvatool", with
// `args`; ends it with status 127 when that fails.
[[noreturn]] inline void execTool(const char* binary, const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>("torvatool")};
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  ::execv(binary, argv.data());
  std::_Exit(127);
}

}  // namespace torvatool::testing

#endif  // TORVATOOL_TESTING_EXEC_TOOL_H_
