// The error of a path that cannot be opened, raised by each platform layer.
#ifndef TORVATOOL_OPEN_ERROR_H_
#define TORVATOOL_OPEN_ERROR_H_

#include <string>
#include <string_view>

#include "qorlib/error.h"
#include "qorlib/io/file.h"

namespace torvatool::platform {

// Throws qorlib::io::IOError "Cannot open file `PATH' in mode `MODE'" followed
// by the C library's text for `error_number`; the error names the caller's
// place in the source.
[[noreturn]] inline void throwOpenError(
    const std::string& path, std::string_view mode, int error_number,
    qorlib::SourcePlace place = qorlib::SourcePlace::current()) {
  throw qorlib::io::IOError("Cannot open file `" + path + "' in mode `" + std::string(mode) + "'",
                            error_number, place);
}

}  // namespace torvatool::platform

#endif  // TORVATOOL_OPEN_ERROR_H_
