// The per-file driver: packs or unpacks each input path in turn.
#ifndef TORVATOOL_DRIVER_H_
#define TORVATOOL_DRIVER_H_

#include "torvatool/options.h"
#include "torvatool/tool.h"

namespace torvatool {

// Handles every path of `settings.files` in order and returns the exit
// status: 0 when all were handled, 1 when an output exists (and may not be
// replaced) or is the input itself, 2 when an input does not exist; the
// paths after such a path are not processed.  Progress lines and messages go
// to `console.err`; with `to_stdout` the produced bytes go to `console.out`.
// Inputs that are not containers are skipped when unpacking; every other
// error propagates, leaving the files created so far as they are.
int processFiles(const Settings& settings, const Console& console);

}  // namespace torvatool

#endif  // TORVATOOL_DRIVER_H_
