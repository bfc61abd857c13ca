// The report of an error that nothing else handled.
#ifndef TORVATOOL_REPORT_H_
#define TORVATOOL_REPORT_H_

#include <cstdio>
#include <exception>

#include "qorlib/error.h"

namespace torvatool {

// Writes `error` and every error chained behind it, one text form each
// followed by a line break:  KIND@FILE(LINE)[: MESSAGE]
// The pieces go to `stream` as they are produced, never assembled in memory
// first, so that the report can still be written when memory is exhausted.
// Write failures are ignored.
void reportError(std::FILE* stream, const qorlib::Error& error);

// The same layout for an exception from outside the qorlib hierarchy (out of
// memory, for one): its kind name is its C++ type name with "." between the
// parts, and its place is `caught_at`, where the report was requested.
void reportForeignError(std::FILE* stream, const std::exception& error,
                        qorlib::SourcePlace caught_at);

}  // namespace torvatool

#endif  // TORVATOOL_REPORT_H_
