// The tool's only contact with the operating system: its command line, its
// signals and standard streams, and its file system.  Each system has its own
// file (platform_posix.cpp, platform_windows.cpp), chosen by the build;
// nothing here names a type of one system.
//
// Paths are Windows-style paths: "\" separates directories like "/".  They
// are kept as given everywhere (messages show them unchanged); only where a
// path is handed to the system does it take the system's form (systemPath).
// Text, paths included, is UTF-8 throughout.
#ifndef TORVATOOL_PLATFORM_H_
#define TORVATOOL_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "qorlib/io/file.h"

namespace torvatool::platform {

// The process's command line as UTF-8 words; element 0 is the program name
// as typed, and an empty word keeps its place.  `argc` and `argv` are what
// the C start-up handed to main: taken as they are on POSIX systems, where
// the shell has expanded wildcards.  Windows reads its UTF-16 command line
// instead and, since no shell there expands wildcards, expands every word
// after the program's name, options and their values included: a word with
// "*" or "?" in its last part that names nothing becomes the files (not
// folders, nor hidden or system files) it matches by Windows' rules, as
// stored, each behind the word's folder part as typed, ordered by their
// UTF-16 units ignoring case; a word that matches nothing stays as it is.
std::vector<std::string> arguments(int argc, char** argv);

// `text` (UTF-8) upper-cased character by character by Unicode's case
// mapping, as wide characters, for comparing texts without regard to case;
// nullopt when `text` is not valid UTF-8.  The mapping is the same whatever
// the user's language (no Turkish dotted capital I for "i").  Throws
// qorlib::Error when the system cannot provide the mapping.
std::optional<std::wstring> upperCase(std::string_view text);

// Readies the process for the tool; called once, before any file is opened.
// - Each of the standard input, output and error that is closed is opened on
//   the null device, so that no file the tool opens can take its place and
//   receive the tool's messages; writes to it fail as on the closed
//   descriptor, so that output with nowhere to go is reported.
// - A write to a closed pipe or beyond the file-size limit fails with an
//   error that the tool reports, instead of ending the process by a signal.
// - Standard output passes bytes unchanged (Windows would otherwise write
//   "\r\n" for each "\n").
// - Every signal whose default action ends the process (an interrupt, a
//   termination request, a hang-up, SIGQUIT, SIGUSR1, SIGXCPU and the like;
//   each unless it was ignored when the process started) first removes the
//   temporary file of the output being written, if it has a name, and then
//   ends the process as that signal does by default, so the caller sees the
//   signal.  On Windows, Ctrl+C, Ctrl+Break, closing the console, logging
//   off and shutting down end the process with STATUS_CONTROL_C_EXIT
//   (0xC000013A), the status of an interrupted program there, and the system
//   removes the temporary.
// - On POSIX systems, memory freed after one file is kept for the next rather
//   than returned to the system and faulted in again.
void prepareProcess();

// How many processors the process may run on, at least 1: those of its
// affinity (a machine's others may be reserved for other work).
unsigned usableProcessors();

// Whether the process runs under a limit of its address space (ulimit -v),
// within which it does one thing at a time.
bool addressSpaceLimited();

// Starts a thread that runs `work` and receives none of the signals that
// end the process: those stay with the threads that remove temporaries in
// step with their moves.
std::thread startWorkerThread(std::function<void()> work);

// Whether `stream` is a terminal (false for a stream without a descriptor,
// such as a memory stream).
bool isTerminal(std::FILE* stream);

// The path as the system takes it: on POSIX systems `path` with each "\"
// turned into "/"; Windows takes both separators, and the path unchanged.
std::string systemPath(std::string_view path);

// Whether anything (file, directory, a dangling symbolic link) is at `path`.
bool exists(std::string_view path);

// What tells whether a file's contents may have changed since it was seen:
// the file (device and inode, or volume and file index), its size, the time
// of its last write and its permissions.
struct FileStamp {
  std::uint64_t device;
  std::uint64_t file;
  std::uint64_t size;
  std::int64_t written;  // in the system's units
  std::uint32_t permissions;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the open `file`.  Throws qorlib::io::IOError "Cannot inspect
// file `NAME'" when the system cannot tell.
FileStamp stampOf(const qorlib::io::File& file);

// Opens `path` for reading bytes (mode "rb").  Throws qorlib::io::IOError
// "Cannot open file `PATH' in mode `rb'" when that fails, a directory
// included.
qorlib::io::File openInput(const std::string& path);

// A regular file open for reading, and its stamp as its open found it.
struct RegularInput {
  qorlib::io::File file;
  FileStamp stamp;
};

// Opens `path` for reading bytes where it names a regular file, one that
// may be read more than once; nullopt for anything else (a pipe, a device,
// a folder) or when the path cannot be opened.  A FIFO's open never waits.
// The stamp comes from the same look at the open file that finds it
// regular.
std::optional<RegularInput> openRegularInput(const std::string& path);

// Creates an empty file at `path` with the read and write permission bits
// of the open `input`, under the umask, and closes it again.  Returns false,
// touching nothing, when anything is at `path` already, also when it
// appears there at the last moment: an existing file is never opened, let
// alone truncated.  Throws qorlib::io::IOError "Cannot open file `PATH' in
// mode `w'" for any other failure.
bool createNewFile(const std::string& path, const qorlib::io::File& input);

enum class OutputStatus {
  created,   // the name is the result's to take (claimed, or to be replaced)
  exists,    // something is at the path and replacing was not allowed
  is_input,  // the path leads to the input file itself; nothing was touched
};

// The most outputs that may be in the making at once, their temporaries
// open: where a signal must remove a temporary by its name, the names are
// kept in room set aside for this many, which a signal handler can read
// without allocating.  A temporary beyond them would be left behind.
inline constexpr std::size_t kMostOutputsInMaking = 64;

// An output in the making: a temporary file in the output's folder (an
// unnamed one where the file system allows, else one with a hidden name),
// which becomes the output in one step when commit() is called.  Until then
// nothing under the output's name changes; an OutputFile destroyed without
// commit() removes its temporary.
class OutputFile {
 public:
  struct State;
  explicit OutputFile(std::unique_ptr<State> state);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // The output's name as the user gave it.
  const std::string& name() const;

  // Writes `data` after what was appended before.  Returns how many bytes
  // were written: fewer than data.size() means that the write failed, and
  // errorNumber() tells why.
  std::size_t append(std::span<const std::uint8_t> data);
  // Writes `data` at `offset` over bytes appended before; returns as
  // append() does.
  std::size_t writeAt(std::uint64_t offset, std::span<const std::uint8_t> data);
  // The system's error number of the last failed write.
  int errorNumber() const;

  // Claims the output's name for the result of the open `input`, as
  // createOutput does, where this output's temporary was made by
  // createTemporaryOutput for that input and holds the complete result.
  // Where nothing is at the name, the result may take it here and now
  // rather than by commit(), which then only finishes the output.  Call
  // once, before commit().
  OutputStatus claim(const qorlib::io::File& input, bool replace);

  // Puts the complete result under the output's name in one step (a link
  // there is replaced, not followed).  Where the output's name was claimed
  // without leave to replace, the result takes the place of that claim only:
  // should another file have taken the name meanwhile, it stays untouched,
  // the temporary is removed and commit() returns false.  Throws
  // qorlib::io::IOError "Could not close file `NAME'" when the result cannot
  // be put in place; the temporary is then removed.
  [[nodiscard]] bool commit();

 private:
  std::unique_ptr<State> state_;
};

// The largest piece handed to the system in one call: every system takes
// that much whole or in part (Windows takes no more than 4 GiB less one
// byte, Linux no more than 2 GiB less a page).
inline constexpr std::size_t kLargestPiece = std::size_t{1} << 30;
// The piece in which a file's bytes go through a C stream, where the system
// has no copy of its own into one.
inline constexpr std::uint64_t kStreamPiece = std::uint64_t{1} << 20;

// A file without a name in the system's temporary folder, where a result
// waits until it may go to standard output.  It goes when the object goes,
// and with the process however that ends.
class ScratchFile {
 public:
  struct State;
  // Throws qorlib::io::IOError "Cannot open file `FOLDER' in mode `w'" when
  // no such file can be made in the temporary folder FOLDER.
  ScratchFile();
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  // As OutputFile's.
  std::size_t append(std::span<const std::uint8_t> data);
  std::size_t writeAt(std::uint64_t offset, std::span<const std::uint8_t> data);
  int errorNumber() const;

  // Writes the first `size` bytes to `out` after what `out` holds, in pieces
  // of at most kLargestPiece (by the system's own copy where it has one), and returns
  // how many arrived: fewer than `size` means that the copy failed, and
  // errno tells why (a failed write also sets `out`'s error, as always).
  std::uint64_t copyTo(std::FILE* out, std::uint64_t size);

 private:
  std::unique_ptr<State> state_;
};

struct Output {
  OutputStatus status;
  std::unique_ptr<OutputFile> file;
};

// Prepares the output `path` for the open `input`.
//
// With nothing at `path` (with or without `replace`), an empty file is
// created there first (createNewFile): the output's name is claimed before
// any work, and that empty file stays when the result is never committed.
// With something at `path` and `replace`, it stays untouched until the new
// result is committed over it, unless it is the input itself.  The result
// gets the input's read and write permission bits, under the umask; Windows
// has no such bits, and there it takes the access rules of its folder, like
// any new file, whatever the input's.  Throws
// qorlib::io::IOError "Cannot open file `PATH' in mode `w'" on failure, a
// directory at `path` included.
Output createOutput(const std::string& path, const qorlib::io::File& input, bool replace);

// The temporary alone of the output `path` for the input stamped `input`,
// whose permissions it takes as createOutput does, made ahead of the
// output's turn: nothing at `path` is looked at or claimed until
// OutputFile::claim().  Throws what createOutput throws for the temporary.
std::unique_ptr<OutputFile> createTemporaryOutput(const std::string& path, const FileStamp& input);

namespace testing {
// With `named`, makes every later output temporary a named one, as on a file system that
// has no unnamed files, so that tests reach that path anywhere.
void useNamedTemporaries(bool named);

#ifdef _WIN32
// Sorts `names` into the order in which a word's wildcard expands to them
// (see arguments()), whatever order the folder's listing gives.
void sortAsExpanded(std::vector<std::wstring>& names);
#endif
}  // namespace testing

}  // namespace torvatool::platform

#endif  // TORVATOOL_PLATFORM_H_
