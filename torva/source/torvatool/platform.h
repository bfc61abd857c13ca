// The tool's only contact with the operating system: its command line and
// its file system.  Each system has its own file (platform_posix.cpp,
// platform_windows.cpp), chosen by the build.
//
// Paths are Windows-style paths: "\" separates directories like "/".  They
// are kept as given everywhere (messages show them unchanged); only where a
// path is handed to the system does it take the system's form (systemPath).
// Text, paths included, is UTF-8 throughout.
#ifndef TORVATOOL_PLATFORM_H_
#define TORVATOOL_PLATFORM_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qorlib/io/file.h"

namespace torvatool::platform {

// The process's command line as UTF-8 words; element 0 is the program name
// as typed, and an empty word keeps its place.  `argc` and `argv` are what
// the C start-up handed to main: taken as they are on POSIX systems, while
// Windows reads its UTF-16 command line instead.
std::vector<std::string> arguments(int argc, char** argv);

// `text` (UTF-8) upper-cased character by character by Unicode's case
// mapping, as wide characters, for comparing texts without regard to case;
// nullopt when `text` is not valid UTF-8.  The mapping is the same whatever
// the user's language (no Turkish dotted capital I for "i").  Throws
// qorlib::Error when the system cannot provide the mapping.
std::optional<std::wstring> upperCase(std::string_view text);

// Readies the process for the tool: a write to a closed pipe fails with an
// error (EPIPE) that the tool reports, instead of ending the process by a
// signal with a status other than 0, 1 or 2; standard output passes bytes
// unchanged (Windows would otherwise write "\r\n" for each "\n"); and, on
// POSIX systems, memory freed after one file is kept for the next rather than
// returned to the system and faulted in again.
void prepareProcess();

// The path as the system takes it: on POSIX systems `path` with each "\"
// turned into "/"; Windows takes both separators, and the path unchanged.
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
// gets the input's read and write permission bits, under the umask; Windows
// has no such bits, and there the new file takes the access rules of its
// folder, like any new file, whatever the input's.  Throws
// qorlib::io::IOError "Cannot open file `PATH' in mode `w'" on failure, a
// directory at `path` included.
Output createOutput(const std::string& path, const qorlib::io::File& input, bool replace);

}  // namespace torvatool::platform

#endif  // TORVATOOL_PLATFORM_H_
