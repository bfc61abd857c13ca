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

#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>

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

// Wraps a descriptor opened for writing in a binary stream; the descriptor is
// closed when that fails.
File adoptOutputDescriptor(int fd, const std::string& path) {
  std::FILE* stream = ::_fdopen(fd, "wb");
  if (stream == nullptr) {
    const int error_number = errno;
    ::_close(fd);
    throwOpenError(path, "w", error_number);
  }
  return adoptStream(stream, path);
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

// Removes the entry at `path` so that a new file can take its place.  A link
// goes as a link, its target untouched; a link to a folder is removed the way
// Windows removes folder entries.  A read-only file is refused by Windows, as
// every other program there finds.
void removeForReplacement(const std::string& path, const std::wstring& wide, DWORD attributes) {
  const bool is_link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (isDirectory(attributes) && !is_link) {
    throwOpenError(path, "w", EISDIR);
  }
  const int result = isDirectory(attributes) ? ::_wrmdir(wide.c_str()) : ::_wunlink(wide.c_str());
  if (result != 0 && errno != ENOENT) {
    throwOpenError(path, "w", errno);
  }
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

Output createOutput(const std::string& path, const File& input, bool replace) {
  const std::wstring wide = widePath(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (!replace) {
      return {OutputStatus::exists, File()};
    }
    if (leadsTo(wide, input)) {
      return {OutputStatus::is_input, File()};
    }
    removeForReplacement(path, wide, attributes);
  }
  // _O_CREAT | _O_EXCL is CreateFileW's CREATE_NEW: the file is made here or
  // the call fails, never opening one that appeared meanwhile.  Windows has no
  // read/write mask to carry over: the new file takes the access rules its
  // folder hands down, like any file a program creates there.
  const int fd = ::_wopen(wide.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                          _S_IREAD | _S_IWRITE);
  if (fd < 0) {
    if (errno == EEXIST) {
      return {OutputStatus::exists, File()};
    }
    throwOpenError(path, "w", errno);
  }
  return {OutputStatus::created, adoptOutputDescriptor(fd, path)};
}

}  // namespace torvatool::platform
