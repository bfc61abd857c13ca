// For end-to-end tests: what one run of the built program gave.
#ifndef TORVATOOL_TESTING_RUN_RESULT_H_
#define TORVATOOL_TESTING_RUN_RESULT_H_

#include <string>

namespace torvatool::testing {

struct RunResult {
  int status = -1;  // the exit status, or -1 when the run did not end by exiting
  std::string out;  // standard output, unless the run wrote it elsewhere
  std::string err;  // standard error
};

}  // namespace torvatool::testing

#endif  // TORVATOOL_TESTING_RUN_RESULT_H_
