#include "torvatool/process.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "qorlib/error.h"
#include "torvatool/platform.h"
#include "torvatool/report.h"
#include "torvatool/tool.h"

namespace torvatool {
namespace {

// Runs the tool, turning an escaped error into its report and status 1.
int runReportingErrors(std::vector<std::string> args) {
  try {
    return main(std::move(args), Console{stdout, stderr});
  } catch (const qorlib::Error& error) {
    reportError(stderr, error);
  } catch (const std::exception& error) {
    reportForeignError(stderr, error, qorlib::SourcePlace::current());
  }
  return 1;
}

// Flushes standard output.  A write error recorded earlier in the run counts
// as a failed flush too, so that lost output never ends in status 0.
int flushStandardOutput(int status) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "Failed to flush stdout: %s\n", std::strerror(errno));
    if (status == 0) {
      status = 1;
    }
  }
  return status;
}

}  // namespace

int runProcess(int argc, char** argv) {
  std::vector<std::string> args = platform::arguments(argc, argv);
  // Fully buffered output keeps help text and produced bytes in large
  // writes; messages on standard error appear at once.
  std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  platform::prepareProcess();
  return flushStandardOutput(runReportingErrors(std::move(args)));
}

}  // namespace torvatool
