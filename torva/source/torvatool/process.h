// The boundary between the operating system and the tool.
#ifndef TORVATOOL_PROCESS_H_
#define TORVATOOL_PROCESS_H_

namespace torvatool {

// Runs the tool once on the process's command line and returns the exit
// status.  An error that escapes the tool is reported on standard error and
// gives status 1; a failed final flush of standard output is reported and
// turns status 0 into 1.
int runProcess(int argc, char** argv);

}  // namespace torvatool

#endif  // TORVATOOL_PROCESS_H_
