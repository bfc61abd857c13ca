// The tool's only contact with the operating system's file system.
//
// Paths are Windows-style paths: "\" separates directories like "/".  They
// are kept as given everywhere (messages show them unchanged); only where a
// path is handed to the system is each backslash turned into "/".
#ifndef TORVATOOL_PLATFORM_H_
#define TORVATOOL_PLATFORM_H_

#include <string>
#include <string_view>

#include "qorlib/io/file.h"

namespace torvatool::platform {

// Readies the process for the tool: a write to a closed pipe fails with an
// error (EPIPE) that the tool reports, instead of ending the process by a
// signal with a status other than 0, 1 or 2; and memory freed after one file
// is kept for the next rather than returned to the system and faulted in
// again.
void prepareProcess();

// The path as the system takes it: `path` with each "\" turned into "/".
std::string systemPath(std::string_view path);

// Whether anything (file, directory, a dangling symbolic link) is at `path`.
bool exists(std::string_view path);

// Opens `path` for reading bytes (mode "rb").  Throws qorlib::io::IOError
// "Cannot open file `PATH' in mode `rb'" when that fails, a directory
// included.
qorlib::io::File openInput(const std::string& path);

enum class OutputStatus {
  created,   // `file` is the new, empty output file
  exists,    // something is at the path and replacing was not allowed
  is_input,  // the path leads to the input file itself; nothing was touched
};

struct Output {
  OutputStatus status;
  qorlib::io::File file;
};

// Creates the output file `path` (mode "w") for the open `input`.
//
// A file is never written through: the output is always a new file, created
// exclusively, so a file that appears at `path` meanwhile is left alone.
// With `replace`, an existing entry at `path` is removed first (a link there
// is removed, not followed), unless it is the input itself.  The new file
// gets the input's read and write permission bits, under the umask.  Throws
// qorlib::io::IOError "Cannot open file `PATH' in mode `w'" on failure, a
// directory at `path` included.
Output createOutput(const std::string& path, const qorlib::io::File& input, bool replace);

}  // namespace torvatool::platform

#endif  // TORVATOOL_PLATFORM_H_
