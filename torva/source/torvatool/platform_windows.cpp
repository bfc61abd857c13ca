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
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string_view>
#include <utility>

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

// ---- Output temporaries ------------------------------------------------------

[[noreturn]] void throwCloseError(const std::string& name, int error_number,
                                  qorlib::SourcePlace place = qorlib::SourcePlace::current()) {
  throw IOError("Could not close file `" + name + "'", error_number, place);
}

// The C library's error number closest to what Windows reports for a failed
// move, since every message of the tool names its cause in those terms.
int errorNumberOf(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return EACCES;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    default:
      return EIO;
  }
}

// The folder part of a path, as the tool holds it ("." for a bare name, the
// drive for "C:name").
std::string folderOf(const std::string& path) {
  const std::size_t separator = path.find_last_of("/\\");
  if (separator != std::string::npos) {
    return path.substr(0, separator + 1);
  }
  if (path.size() >= 2 && path[1] == ':') {
    return path.substr(0, 2);
  }
  return ".\\";
}

// A fresh hidden name in `folder` (which ends with a separator or a drive).
std::string hiddenNameIn(const std::string& folder) {
  static std::mt19937_64 generator{std::random_device{}()};
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = folder + ".torvatool-";
  for (int i = 0; i < 12; ++i) {
    name += kLetters[generator() % (sizeof kLetters - 1)];
  }
  return name;
}

// The temporary that an interrupt must remove, where the handler (which
// Windows runs on a thread of its own) can read it without allocating.
wchar_t g_temporary[32768];
volatile std::sig_atomic_t g_has_temporary = 0;

void registerTemporary(const std::wstring& path) {
  g_has_temporary = 0;
  if (path.size() < sizeof g_temporary / sizeof g_temporary[0]) {
    path.copy(g_temporary, path.size());
    g_temporary[path.size()] = L'\0';
    g_has_temporary = 1;
  }
}

extern "C" void removeTemporaryAndEnd(int signal_number) {
  if (g_has_temporary != 0) {
    ::_wunlink(g_temporary);
  }
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

void installSignalHandlers() {
  for (const int signal_number : {SIGINT, SIGTERM}) {
    std::signal(signal_number, removeTemporaryAndEnd);
  }
}

// Each standard descriptor the process lacks is opened on the null device.
void openClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::_get_osfhandle(fd) >= 0) {
      continue;
    }
    const int opened = ::_open("NUL", _O_RDWR | _O_BINARY);
    if (opened >= 0 && opened != fd) {
      ::_dup2(opened, fd);
      ::_close(opened);
    }
  }
}

// Writes all of `data` at the descriptor's position; returns how much was
// written, errno telling why when that is less.
std::size_t writeAll(int fd, std::span<const std::uint8_t> data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const std::size_t piece = std::min<std::size_t>(data.size() - done, INT_MAX);
    const int wrote = ::_write(fd, data.data() + done, static_cast<unsigned>(piece));
    if (wrote <= 0) {
      if (wrote == 0) {
        errno = ENOSPC;
      }
      break;
    }
    done += static_cast<std::size_t>(wrote);
  }
  return done;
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
  for (int i = 0; i < count; ++i) {
    args.push_back(toUtf8(words.get()[i]));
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
  installSignalHandlers();
  // Produced bytes reach standard output as they are; in the C library's
  // default text mode each "\n" would become "\r\n".  Standard error stays in
  // text mode: its lines end the way Windows text does.
  ::_setmode(::_fileno(stdout), _O_BINARY);
}

// Windows takes "/" and "\" alike, so the path goes to it as given.
std::string systemPath(std::string_view path) {
  return std::string(path);
}

bool exists(std::string_view path) {
  return ::GetFileAttributesW(widePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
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

bool isTerminal(std::FILE* stream) {
  const int fd = ::_fileno(stream);
  return fd >= 0 && ::_isatty(fd) != 0;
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
  std::wstring hidden;  // the temporary's, until it is moved or removed
  int fd = -1;
  int error_number = 0;
};

OutputFile::OutputFile(std::unique_ptr<State> state) : state_(std::move(state)) {}

OutputFile::~OutputFile() {
  if (state_->fd >= 0) {
    ::_close(state_->fd);
  }
  if (!state_->hidden.empty()) {
    g_has_temporary = 0;
    ::_wunlink(state_->hidden.c_str());
  }
}

const std::string& OutputFile::name() const {
  return state_->name;
}

std::size_t OutputFile::append(std::span<const std::uint8_t> data) {
  const std::size_t wrote = writeAll(state_->fd, data);
  if (wrote < data.size()) {
    state_->error_number = errno;
  }
  return wrote;
}

std::size_t OutputFile::writeAt(std::uint64_t offset, std::span<const std::uint8_t> data) {
  if (::_lseeki64(state_->fd, static_cast<__int64>(offset), SEEK_SET) < 0) {
    state_->error_number = errno;
    return 0;
  }
  const std::size_t wrote = writeAll(state_->fd, data);
  if (wrote < data.size()) {
    state_->error_number = errno;
  }
  ::_lseeki64(state_->fd, 0, SEEK_END);
  return wrote;
}

int OutputFile::errorNumber() const {
  return state_->error_number;
}

void OutputFile::commit() {
  State& s = *state_;
  if (::_close(std::exchange(s.fd, -1)) != 0) {
    throwCloseError(s.name, errno);  // the destructor removes the temporary
  }
  // One step: the new file takes the name, replacing what is there (a link
  // as a link, never its target).
  if (::MoveFileExW(s.hidden.c_str(), s.target.c_str(), MOVEFILE_REPLACE_EXISTING) == 0) {
    throwCloseError(s.name, errorNumberOf(::GetLastError()));
  }
  g_has_temporary = 0;
  s.hidden.clear();
}

Output createOutput(const std::string& path, const File& input, bool replace) {
  auto state = std::make_unique<OutputFile::State>();
  state->name = path;
  state->target = widePath(path);
  const DWORD attributes = ::GetFileAttributesW(state->target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (!createNewFile(path, input)) {
      return {OutputStatus::exists, nullptr};
    }
  } else {
    if (!replace) {
      return {OutputStatus::exists, nullptr};
    }
    if (leadsTo(state->target, input)) {
      return {OutputStatus::is_input, nullptr};
    }
    if (isDirectory(attributes) && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      throwOpenError(path, "w", EISDIR);
    }
    // Windows replaces no read-only file, as every other program there
    // finds: say so now rather than after all the work.
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      throwOpenError(path, "w", EACCES);
    }
  }
  const std::string folder = folderOf(path);
  for (int tries = 0; tries < 100 && state->fd < 0; ++tries) {
    state->hidden = widePath(hiddenNameIn(folder));
    state->fd =
        ::_wopen(state->hidden.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                 _S_IREAD | _S_IWRITE);
    if (state->fd < 0 && errno != EEXIST) {
      break;
    }
  }
  if (state->fd < 0) {
    const int error_number = errno;
    state->hidden.clear();
    throwOpenError(path, "w", error_number);
  }
  registerTemporary(state->hidden);
  return {OutputStatus::created, std::make_unique<OutputFile>(std::move(state))};
}

namespace testing {
// Every temporary has a name here: Windows makes no unnamed files.
void useNamedTemporaries(bool /*named*/) {}
}  // namespace testing

}  // namespace torvatool::platform
