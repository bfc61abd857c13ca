// The tool's main routine: the option stage, then the per-file driver.
#ifndef TORVATOOL_TOOL_H_
#define TORVATOOL_TOOL_H_

#include <string>
#include <vector>

#include "torvatool/console.h"

namespace torvatool {

// Runs the tool on `args` (element 0 is the program name as typed) and
// returns the exit status: 0 when every path was handled, 1 after a usage
// problem, a rejected level or an existing output, 2 when an input path does
// not exist.  Errors the tool does not handle propagate to the caller.
int main(std::vector<std::string> args, const Console& console);

}  // namespace torvatool

#endif  // TORVATOOL_TOOL_H_
