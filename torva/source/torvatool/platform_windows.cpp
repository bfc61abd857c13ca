// The Windows side of the platform layer.  Paths and the command line travel
// as UTF-8 through the tool and become UTF-16 only here, where they meet the
// system, so that every name Windows can hold works and the rest of the tool
// is the same on every system.

// windows.h first: the other system headers build on it.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "torvatool/open_error.h"
#include "torvatool/platform.h"

namespace torvatool::platform {
namespace {

using qorlib::io::File;
using qorlib::io::IOError;

// The conversions take texts of up to INT_MAX units, far more than any path
// or command line Windows allows; longer ones are cut there.
int unitCount(std::size_t length) {
  return length > INT_MAX ? INT_MAX : static_cast<int>(length);
}

// UTF-8 to UTF-16 under the conversion `flags`; nullopt when the conversion
// fails (with MB_ERR_INVALID_CHARS: when `text` is not valid UTF-8).
std::optional<std::wstring> fromUtf8(std::string_view text, DWORD flags) {
  if (text.empty()) {
    return std::wstring();
  }
  const int length = unitCount(text.size());
  const int wide_length = ::MultiByteToWideChar(CP_UTF8, flags, text.data(), length, nullptr, 0);
  if (wide_length == 0) {
    return std::nullopt;
  }
  std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, flags, text.data(), length, wide.data(), wide_length);
  return wide;
}

// Flags 0: a byte that is not UTF-8 becomes U+FFFD, so such a path names
// nothing rather than failing here.
std::wstring toWide(std::string_view text) {
  return fromUtf8(text, 0).value_or(std::wstring());
}

// Flags 0: a lone surrogate becomes U+FFFD instead of failing the whole word.
std::string toUtf8(std::wstring_view text) {
  const int length = unitCount(text.size());
  const int utf8_length =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(utf8_length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, utf8.data(), utf8_length, nullptr,
                        nullptr);
  return utf8;
}

std::wstring widePath(std::string_view path) {
  return toWide(systemPath(path));
}

bool isDirectory(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Unbuffered for the same reason as on every system: the library reads and
// the driver writes whole files in single calls.
File adoptStream(std::FILE* stream, const std::string& path) {
  std::setvbuf(stream, nullptr, _IONBF, 0);
  return File(stream, path);
}

// What identifies a file on Windows: the volume's serial number and the
// file's index on that volume (the pair that a device and inode number are
// elsewhere).  Empty when the handle cannot be asked.
struct FileIdentity {
  DWORD volume = 0;
  DWORD index_high = 0;
  DWORD index_low = 0;

  bool operator==(const FileIdentity&) const = default;
};

bool identityOf(HANDLE handle, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (handle == INVALID_HANDLE_VALUE || ::GetFileInformationByHandle(handle, &info) == 0) {
    return false;
  }
  identity = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return true;
}

// The system's handle behind a C library descriptor, which the C library
// hands out as an integer.
HANDLE handleOf(int fd) {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));  // NOLINT(performance-no-int-to-ptr)
}

FileIdentity identityOfOpenFile(const File& file) {
  FileIdentity identity;
  if (!identityOf(handleOf(::_fileno(file.stream())), identity)) {
    throw IOError("Cannot inspect file `" + file.name() + "'", EBADF);
  }
  return identity;
}

// Whether `path` (through any links) leads to the file `input` has open.  The
// path is opened without asking for any access, only to read its identity;
// the backup flag lets that open take a directory too.
bool leadsTo(const std::wstring& path, const File& input) {
  const HANDLE target =
      ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  FileIdentity target_identity;
  const bool known = identityOf(target, target_identity);
  if (target != INVALID_HANDLE_VALUE) {
    ::CloseHandle(target);
  }
  return known && target_identity == identityOfOpenFile(input);
}

// Where the last part of `path` starts: after its last separator, after the
// drive of "C:name", or at 0 for a bare name.
std::size_t nameStart(std::wstring_view path) {
  const std::size_t separator = path.find_last_of(L"\\/");
  if (separator != std::wstring_view::npos) {
    return separator + 1;
  }
  return path.size() >= 2 && path[1] == L':' ? 2 : 0;
}

// ---- Wildcards ---------------------------------------------------------------

// Windows' own order of file names, the order of an NTFS folder's listing:
// by their UTF-16 units ignoring case, and names that differ in case alone
// by their units as they are.
bool comesBefore(const std::wstring& a, const std::wstring& b) {
  const int a_length = unitCount(a.size());
  const int b_length = unitCount(b.size());
  const int folded = ::CompareStringOrdinal(a.data(), a_length, b.data(), b_length, TRUE);
  if (folded != CSTR_EQUAL) {
    return folded == CSTR_LESS_THAN;
  }
  return ::CompareStringOrdinal(a.data(), a_length, b.data(), b_length, FALSE) == CSTR_LESS_THAN;
}

// Puts `names` in Windows' order: a folder's listing need not come in it.
void sortAsListed(std::vector<std::wstring>& names) {
  std::sort(names.begin(), names.end(), comesBefore);
}

// The names, as stored, of the files that `pattern` matches in its folder by
// Windows' own rules, in Windows' order.  Folders are left out, and so are
// hidden and system files, which a folder's listing does not show either
// (among them a temporary of a run that is going on).
std::vector<std::wstring> matchingFileNames(const std::wstring& pattern) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    return names;
  }
  constexpr DWORD kNotFiles =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  do {
    if ((found.dwFileAttributes & kNotFiles) == 0) {
      names.emplace_back(found.cFileName);
    }
  } while (::FindNextFileW(search, &found) != 0);
  ::FindClose(search);
  sortAsListed(names);
  return names;
}

// Appends `word` to `args` as UTF-8, expanded as Windows programs expand
// their words, since no shell there does: a word with "*" or "?" in its last
// part that names nothing becomes the files it matches, each behind the
// word's folder part as typed; a word that matches nothing stays as it is.
void appendExpanded(const std::wstring& word, std::vector<std::string>& args) {
  const std::size_t start = nameStart(word);
  if (word.find_first_of(L"*?", start) != std::wstring::npos &&
      ::GetFileAttributesW(word.c_str()) == INVALID_FILE_ATTRIBUTES) {
    const std::vector<std::wstring> names = matchingFileNames(word);
    const std::string folder = toUtf8(std::wstring_view(word).substr(0, start));
    for (const std::wstring& name : names) {
      args.push_back(folder + toUtf8(name));
    }
    if (!names.empty()) {
      return;
    }
  }
  args.push_back(toUtf8(word));
}

// ---- Standard streams --------------------------------------------------------

bool isOpenDescriptor(int fd) {
  const intptr_t handle = ::_get_osfhandle(fd);
  return handle != -1 && handle != -2;  // -2: a console program started without one
}

// Each standard descriptor the process lacks is opened on the null device,
// for reading only: a write to it still fails, as to the missing one.
void openClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (isOpenDescriptor(fd)) {
      continue;
    }
    // The lowest free descriptor is taken, and the ones below `fd` are open
    // by now, so this lands on `fd`.
    const int opened = ::_wopen(L"NUL", _O_RDONLY | _O_BINARY);
    if (opened >= 0 && opened != fd) {
      ::_dup2(opened, fd);
      ::_close(opened);
    }
  }
}

// ---- Interrupts --------------------------------------------------------------

// Held while a temporary is neither doomed nor gone: while it is created and
// doomed, and while it is spared and moved into place.  The console's events
// wait for it, so they end the process only when Windows' removal of a
// doomed temporary covers whatever is there.
SRWLOCK temporary_lock = SRWLOCK_INIT;

class TemporaryLock {
 public:
  TemporaryLock() { ::AcquireSRWLockExclusive(&temporary_lock); }
  ~TemporaryLock() { ::ReleaseSRWLockExclusive(&temporary_lock); }
  TemporaryLock(const TemporaryLock&) = delete;
  TemporaryLock& operator=(const TemporaryLock&) = delete;
};

// Ctrl+C, Ctrl+Break, closing the console, logging off and shutting down all
// end the run the way Windows ends an interrupted program, with
// STATUS_CONTROL_C_EXIT, so that no caller takes it for a success.  The
// process ends at once, without running its clean-up: the other threads are
// stopped wherever they are, and a clean exit could wait on a lock one of
// them holds.  Ending closes every handle, and with the last one Windows
// deletes the doomed temporary.  The lock is never released: the process
// ends holding it.
BOOL WINAPI endOnConsoleEvent(DWORD /*event*/) {
  ::AcquireSRWLockExclusive(&temporary_lock);
  ::TerminateProcess(::GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  return TRUE;
}

// ---- Output temporaries ------------------------------------------------------

[[noreturn]] void throwCloseError(const std::string& name, int error_number,
                                  qorlib::SourcePlace place = qorlib::SourcePlace::current()) {
  throw IOError("Could not close file `" + name + "'", error_number, place);
}

// The C library's error number for a system error code, for the calls made
// here without the C library (which keeps its own table to itself).
int errorNumberFor(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    default:
      return EIO;
  }
}

int lastErrorNumber() {
  return errorNumberFor(::GetLastError());
}

// The folder part of a path, with its last separator (".\\" for a bare
// name, the drive alone for "C:name", which is in that drive's current
// folder).
std::wstring folderOf(const std::wstring& path) {
  const std::size_t start = nameStart(path);
  return start == 0 ? L".\\" : path.substr(0, start);
}

// A fresh name in `folder` (as folderOf gives it) for a temporary.
std::wstring temporaryNameIn(const std::wstring& folder) {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  static constexpr wchar_t kLetters[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
  std::wstring name = folder + L".torvatool-";
  for (int i = 0; i < 12; ++i) {
    name += kLetters[generator() % (std::size(kLetters) - 1)];
  }
  return name;
}

// Whether the system deletes the file behind `handle` when its last handle
// closes, which is also when the process ends in any way.
bool setDeleteOnClose(HANDLE handle, bool doomed) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = doomed ? TRUE : FALSE;
  return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

// Readies the temporary to become the output: no longer hidden (the
// attribute would go with it) and no longer doomed.  Times of zero are left
// as they are.
bool showAndSpare(HANDLE handle) {
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  return ::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) != 0 &&
         setDeleteOnClose(handle, false);
}

// Creates a file under a fresh hidden name in `folder` (as folderOf gives
// it) with `access`, `sharing` and `flags`, and puts its name in `name`.
// Returns INVALID_HANDLE_VALUE, with the reason in GetLastError(), when that
// fails.
HANDLE createUnderFreshName(const std::wstring& folder, DWORD access, DWORD sharing, DWORD flags,
                            std::wstring& name) {
  for (int tries = 0; tries < 100; ++tries) {
    name = temporaryNameIn(folder);
    const HANDLE handle = ::CreateFileW(name.c_str(), access, sharing, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_HIDDEN | flags, nullptr);
    if (handle != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_FILE_EXISTS) {
      return handle;
    }
  }
  return INVALID_HANDLE_VALUE;
}

// Creates the temporary under a fresh hidden name in the output's folder,
// doomed from the start: should the process end before commit() (Ctrl+C, a
// forced end, a crash), Windows removes it.
HANDLE createTemporary(const std::string& output_name, const std::wstring& folder,
                       std::wstring& temporary) {
  const TemporaryLock held;
  const HANDLE handle = createUnderFreshName(folder, GENERIC_WRITE | DELETE,
                                             FILE_SHARE_READ | FILE_SHARE_DELETE, 0, temporary);
  if (handle == INVALID_HANDLE_VALUE) {
    throwOpenError(output_name, "w", lastErrorNumber());
  }
  if (!setDeleteOnClose(handle, true)) {
    const int error_number = lastErrorNumber();
    ::CloseHandle(handle);
    ::DeleteFileW(temporary.c_str());
    throwOpenError(output_name, "w", error_number);
  }
  return handle;
}

// Creates the empty file that claims the output's name, held open so that
// nobody else can remove, rename or write it until the commit: whatever is
// at the name then is this run's own.  Returns INVALID_HANDLE_VALUE when
// something is at `path`.
HANDLE createPlaceholder(const std::string& path, const std::wstring& wide_path) {
  const HANDLE handle = ::CreateFileW(wide_path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
      throwOpenError(path, "w", errorNumberFor(code));
    }
  }
  return handle;
}

// Writes all of `data` at `offset`; returns how much was written, with the
// reason in `error_number` when that is less.
std::size_t writeAll(HANDLE handle, std::uint64_t offset, std::span<const std::uint8_t> data,
                     int& error_number) {
  std::size_t done = 0;
  while (done < data.size()) {
    const std::uint64_t at = offset + done;
    OVERLAPPED place{};
    place.Offset = static_cast<DWORD>(at);
    place.OffsetHigh = static_cast<DWORD>(at >> 32);
    const auto piece = static_cast<DWORD>(std::min(data.size() - done, kLargestPiece));
    DWORD wrote = 0;
    if (::WriteFile(handle, data.data() + done, piece, &wrote, &place) == 0) {
      error_number = lastErrorNumber();
      break;
    }
    done += wrote;
  }
  return done;
}

// writeAll at `end`, which then moves past what was written.
std::size_t appendAll(HANDLE handle, std::uint64_t& end, std::span<const std::uint8_t> data,
                      int& error_number) {
  const std::size_t wrote = writeAll(handle, end, data, error_number);
  end += wrote;
  return wrote;
}

struct LocalFreeDeleter {
  void operator()(wchar_t** words) const { ::LocalFree(words); }
};

}  // namespace

std::vector<std::string> arguments(int argc, char** argv) {
  int count = 0;
  const std::unique_ptr<wchar_t*, LocalFreeDeleter> words(
      ::CommandLineToArgvW(::GetCommandLineW(), &count));
  if (!words) {
    // Only a failed allocation gets here; the C start-up's words (in the
    // system's code page) are the best that is left.
    return std::vector<std::string>(argv, argv + argc);
  }
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(count));
  // The program's name as typed; every word after it is expanded, options
  // and their values included, before the options are read.
  args.push_back(toUtf8(words.get()[0]));
  for (int i = 1; i < count; ++i) {
    appendExpanded(words.get()[i], args);
  }
  return args;
}

std::optional<std::wstring> upperCase(std::string_view text) {
  std::optional<std::wstring> wide = fromUtf8(text, MB_ERR_INVALID_CHARS);
  if (!wide || wide->empty()) {
    return wide;
  }
  // Linguistic casing in the invariant locale is Unicode's own mapping, the
  // same for every user, as on other systems.  The default (file-system)
  // casing leaves letters such as U+017F LONG S as they are, and the user's
  // own language could map differently (Turkish: "i" to a dotted capital I).
  const int length = unitCount(wide->size());
  std::wstring upper(wide->size(), L'\0');
  if (::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE | LCMAP_LINGUISTIC_CASING,
                      wide->data(), length, upper.data(), length, nullptr, nullptr, 0) == 0) {
    throw qorlib::Error("The case mapping needed to compare option names is not available");
  }
  return upper;
}

void prepareProcess() {
  openClosedStandardDescriptors();
  // Produced bytes reach standard output as they are; in the C library's
  // default text mode each "\n" would become "\r\n".  Standard error stays in
  // text mode: its lines end the way Windows text does.
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::SetConsoleCtrlHandler(endOnConsoleEvent, TRUE);
}

// Windows takes "/" and "\" alike, so the path goes to it as given.
std::string systemPath(std::string_view path) {
  return std::string(path);
}

bool exists(std::string_view path) {
  return ::GetFileAttributesW(widePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

FileStamp stampOf(const File& file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(handleOf(::_fileno(file.stream())), &info) == 0) {
    throw IOError("Cannot inspect file `" + file.name() + "'", lastErrorNumber());
  }
  const auto joined = [](DWORD high, DWORD low) {
    return (std::uint64_t{high} << 32) | std::uint64_t{low};
  };
  return {info.dwVolumeSerialNumber, joined(info.nFileIndexHigh, info.nFileIndexLow),
          joined(info.nFileSizeHigh, info.nFileSizeLow),
          static_cast<std::int64_t>(
              joined(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime)),
          info.dwFileAttributes & FILE_ATTRIBUTE_READONLY};
}

File openInput(const std::string& path) {
  const std::wstring wide = widePath(path);
  std::FILE* stream = ::_wfopen(wide.c_str(), L"rb");
  if (stream == nullptr) {
    // Windows refuses to open a directory as "permission denied"; name the
    // real cause, as the message does on other systems.
    const int error_number = isDirectory(::GetFileAttributesW(wide.c_str())) ? EISDIR : errno;
    throwOpenError(path, "rb", error_number);
  }
  return adoptStream(stream, path);
}

std::optional<RegularInput> openRegularInput(const std::string& path) {
  File file = openInput(path);
  if (::GetFileType(handleOf(::_fileno(file.stream()))) != FILE_TYPE_DISK) {
    return std::nullopt;
  }
  const FileStamp stamp = stampOf(file);
  return RegularInput{std::move(file), stamp};
}

unsigned usableProcessors() {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask)) {
    return 1;
  }
  return std::max(static_cast<unsigned>(std::popcount(process_mask)), 1u);
}

// Windows has no limit of a process's address space to heed.
bool addressSpaceLimited() {
  return false;
}

// The console's events reach no thread of the program: Windows runs their
// handler on a thread of its own.
std::thread startWorkerThread(std::function<void()> work) {
  return std::thread(std::move(work));
}

bool isTerminal(std::FILE* stream) {
  const int fd = ::_fileno(stream);
  if (fd < 0 || !isOpenDescriptor(fd)) {
    return false;
  }
  // A console, not merely a character device (NUL is one too), and one that
  // takes the control sequences a line that updates in place is drawn with;
  // consoles before Windows 10 do not.
  const HANDLE console = handleOf(fd);
  DWORD mode = 0;
  return ::GetConsoleMode(console, &mode) != 0 &&
         ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
          ::SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0);
}

bool createNewFile(const std::string& path, const File& /*input*/) {
  // _O_CREAT | _O_EXCL is CreateFileW's CREATE_NEW: the file is made here or
  // the call fails, never opening one that appeared meanwhile.  Windows has
  // no read/write mask to carry over: the new file takes the access rules its
  // folder hands down, like any file a program creates there.
  const int fd =
      ::_wopen(widePath(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
               _S_IREAD | _S_IWRITE);
  if (fd < 0) {
    if (errno == EEXIST) {
      return false;
    }
    throwOpenError(path, "w", errno);
  }
  ::_close(fd);
  return true;
}

struct OutputFile::State {
  std::string name;     // as the user gave it
  std::wstring target;  // the output's path
  std::wstring temporary;
  HANDLE handle = INVALID_HANDLE_VALUE;
  // Without leave to replace: the empty file that claims the name, held
  // open (createPlaceholder) until the commit.
  HANDLE placeholder = INVALID_HANDLE_VALUE;
  std::uint64_t end = 0;  // where append() writes
  int error_number = 0;
};

OutputFile::OutputFile(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Closing the last handle of the doomed temporary removes it.
OutputFile::~OutputFile() {
  for (const HANDLE handle : {state_->handle, state_->placeholder}) {
    if (handle != INVALID_HANDLE_VALUE) {
      ::CloseHandle(handle);
    }
  }
}

const std::string& OutputFile::name() const {
  return state_->name;
}

std::size_t OutputFile::append(std::span<const std::uint8_t> data) {
  return appendAll(state_->handle, state_->end, data, state_->error_number);
}

std::size_t OutputFile::writeAt(std::uint64_t offset, std::span<const std::uint8_t> data) {
  return writeAll(state_->handle, offset, data, state_->error_number);
}

int OutputFile::errorNumber() const {
  return state_->error_number;
}

// From the moment the temporary is spared until it is moved, a forced end
// could leave it behind, hidden, beside the output; the console's events
// wait until it is moved.
bool OutputFile::commit() {
  const TemporaryLock held;
  State& s = *state_;
  if (!showAndSpare(s.handle)) {
    throwCloseError(s.name, lastErrorNumber());
  }
  const HANDLE handle = std::exchange(s.handle, INVALID_HANDLE_VALUE);
  if (::CloseHandle(handle) == 0) {
    const int error_number = lastErrorNumber();
    ::DeleteFileW(s.temporary.c_str());
    throwCloseError(s.name, error_number);
  }
  // The placeholder, which nobody else could touch, is deleted through its
  // own handle; the result then takes the free name without replacing
  // anything, so a file that takes the name in that moment stays.
  DWORD replacing = MOVEFILE_REPLACE_EXISTING;
  if (s.placeholder != INVALID_HANDLE_VALUE) {
    const bool deleted = setDeleteOnClose(s.placeholder, true);
    const int error_number = lastErrorNumber();
    ::CloseHandle(std::exchange(s.placeholder, INVALID_HANDLE_VALUE));
    if (!deleted) {
      ::DeleteFileW(s.temporary.c_str());
      throwCloseError(s.name, error_number);
    }
    replacing = 0;
  }
  if (::MoveFileExW(s.temporary.c_str(), s.target.c_str(), replacing) == 0) {
    const DWORD code = ::GetLastError();
    ::DeleteFileW(s.temporary.c_str());
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) {
      return false;
    }
    throwCloseError(s.name, errorNumberFor(code));
  }
  return true;
}

namespace {

// The output `path`, its temporary made once `claim` (given the OutputFile)
// says the output is to be made.  The OutputFile owns the claim from the
// start: a temporary that cannot be made leaves nothing open.
template <typename Claim>
Output openOutput(const std::string& path, Claim claim) {
  auto state = std::make_unique<OutputFile::State>();
  state->name = path;
  state->target = widePath(path);
  OutputFile::State& opening = *state;
  auto file = std::make_unique<OutputFile>(std::move(state));
  const OutputStatus status = claim(*file);
  if (status != OutputStatus::created) {
    return {status, nullptr};
  }
  opening.handle = createTemporary(path, folderOf(opening.target), opening.temporary);
  return {status, std::move(file)};
}

}  // namespace

OutputStatus OutputFile::claim(const File& input, bool replace) {
  State& s = *state_;
  const DWORD attributes = ::GetFileAttributesW(s.target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (!replace) {
      s.placeholder = createPlaceholder(s.name, s.target);
      return s.placeholder == INVALID_HANDLE_VALUE ? OutputStatus::exists : OutputStatus::created;
    }
    return createNewFile(s.name, input) ? OutputStatus::created : OutputStatus::exists;
  }
  if (!replace) {
    return OutputStatus::exists;
  }
  if (leadsTo(s.target, input)) {
    return OutputStatus::is_input;
  }
  if (isDirectory(attributes) && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    throwOpenError(s.name, "w", EISDIR);
  }
  // Windows replaces no read-only file, as every other program there
  // finds: say so now rather than after all the work.
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    throwOpenError(s.name, "w", EACCES);
  }
  return OutputStatus::created;
}

// Windows has no read/write mask to carry over: the result takes the access
// rules its folder hands down, like any file a program creates there.
std::unique_ptr<OutputFile> createTemporaryOutput(const std::string& path,
                                                  const FileStamp& /*input*/) {
  return openOutput(path, [](OutputFile&) { return OutputStatus::created; }).file;
}

Output createOutput(const std::string& path, const File& input, bool replace) {
  return openOutput(path, [&](OutputFile& file) { return file.claim(input, replace); });
}

// ---- Scratch files -------------------------------------------------------------

struct ScratchFile::State {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::uint64_t end = 0;  // where append() writes
  int error_number = 0;
};

// In the folder GetTempPath names, deleted by Windows when its handle closes.
ScratchFile::ScratchFile() : state_(std::make_unique<State>()) {
  std::wstring folder(MAX_PATH + 1, L'\0');
  folder.resize(::GetTempPathW(static_cast<DWORD>(folder.size()), folder.data()));
  std::wstring name;
  state_->handle = createUnderFreshName(folder, GENERIC_READ | GENERIC_WRITE, 0,
                                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, name);
  if (state_->handle == INVALID_HANDLE_VALUE) {
    throwOpenError(toUtf8(folder), "w", lastErrorNumber());
  }
}

ScratchFile::~ScratchFile() {
  ::CloseHandle(state_->handle);
}

std::size_t ScratchFile::append(std::span<const std::uint8_t> data) {
  return appendAll(state_->handle, state_->end, data, state_->error_number);
}

std::size_t ScratchFile::writeAt(std::uint64_t offset, std::span<const std::uint8_t> data) {
  return writeAll(state_->handle, offset, data, state_->error_number);
}

int ScratchFile::errorNumber() const {
  return state_->error_number;
}

// Windows has no copy from a file into a C stream: the bytes go through
// the stream a piece at a time.
std::uint64_t ScratchFile::copyTo(std::FILE* out, std::uint64_t size) {
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min(size, kStreamPiece)));
  std::uint64_t done = 0;
  while (done < size) {
    OVERLAPPED place{};
    place.Offset = static_cast<DWORD>(done);
    place.OffsetHigh = static_cast<DWORD>(done >> 32);
    DWORD got = 0;
    if (::ReadFile(state_->handle, piece.data(),
                   static_cast<DWORD>(std::min(size - done, kStreamPiece)), &got, &place) == 0 ||
        got == 0) {
      errno = lastErrorNumber();
      break;
    }
    const std::size_t wrote = std::fwrite(piece.data(), 1, got, out);
    done += wrote;
    if (wrote < got) {
      break;
    }
  }
  return done;
}

namespace testing {
// Every temporary has a name here: Windows makes no unnamed files.
void useNamedTemporaries(bool /*named*/) {}

void sortAsExpanded(std::vector<std::wstring>& names) {
  sortAsListed(names);
}
}  // namespace testing

}  // namespace torvatool::platform
