// The per-file driver: packs or unpacks each input path in turn.
#ifndef TORVATOOL_DRIVER_H_
#define TORVATOOL_DRIVER_H_

#include "torvatool/console.h"
#include "torvatool/options.h"

namespace torvatool {

// Handles every path of `settings.files` in order and returns the exit
// status: 0 when all were handled, 1 when an output exists (and may not be
// replaced) or is the input itself, 2 when an input does not exist; the
// paths after such a path are not processed.  Progress lines and messages go
// to `console.err`; with `to_stdout` the produced bytes go to `console.out`.
// Inputs that are not containers are skipped when unpacking; every other
// error propagates.  A result appears under its output name only when it is
// complete; until then the name holds the empty file claimed for it, or,
// when replacing, the old output.
int processFiles(const Settings& settings, const Console& console);

}  // namespace torvatool

#endif  // TORVATOOL_DRIVER_H_
