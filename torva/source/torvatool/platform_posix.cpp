#include <fcntl.h>
#include <locale.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cwchar>
#include <cwctype>

#include "torvatool/open_error.h"
#include "torvatool/platform.h"

namespace torvatool::platform {
namespace {

using qorlib::io::File;
using qorlib::io::IOError;

// Wraps an open descriptor in a stdio stream; the descriptor is closed when
// that fails.  The stream is unbuffered: the library reads and the driver
// writes whole files in single calls, which then go straight to the system.
// A buffer would only add a copy of the tail of each read and write, a second
// write per output and a size query of the file to size the buffer.
File adoptDescriptor(int fd, const std::string& path, const char* mode) {
  std::FILE* stream = ::fdopen(fd, mode);
  if (stream == nullptr) {
    const int error_number = errno;
    ::close(fd);
    throwOpenError(path, mode, error_number);
  }
  std::setvbuf(stream, nullptr, _IONBF, 0);
  return File(stream, path);
}

struct stat statOfOpenFile(const File& file) {
  struct stat info {};
  if (::fstat(::fileno(file.stream()), &info) != 0) {
    throw IOError("Cannot inspect file `" + file.name() + "'", errno);
  }
  return info;
}

bool isSameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes the entry at `path` so that a new file can take its place.
void removeForReplacement(const std::string& path, const std::string& system_path,
                          const struct stat& entry) {
  if (S_ISDIR(entry.st_mode)) {
    throwOpenError(path, "w", EISDIR);
  }
  if (::unlink(system_path.c_str()) != 0 && errno != ENOENT) {
    throwOpenError(path, "w", errno);
  }
}

// Keeps the memory that one file frees for the next file.  zlib's state
// (about 270 KiB when packing) and a small file's buffers come from the top
// of the heap, and freeing them leaves more free there than the C
// allocator's default trim threshold (128 KiB): every file would hand the
// memory back to the system and fault in fresh pages again, one fault per
// 4 KiB, which costs more than zlib itself on a small file.  Blocks from
// 1 MiB on still get mappings of their own, which grow in place and are
// returned when freed, so peak memory stays what the largest file needs.
void tuneAllocator() {
  constexpr int kOwnMappingFrom = 1 << 20;
  constexpr int kKeptFreeMemory = 4 << 20;
  mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom);
  mallopt(M_TRIM_THRESHOLD, kKeptFreeMemory);
}

// The C.UTF-8 character-type locale, created on first use and kept for the
// life of the process so that comparing texts never allocates a locale.
class Utf8Locale {
 public:
  Utf8Locale() : handle_(newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{})) {
    if (handle_ == locale_t{}) {
      throw qorlib::Error("The C.UTF-8 locale needed to compare option names is not available");
    }
  }
  ~Utf8Locale() { freelocale(handle_); }
  Utf8Locale(const Utf8Locale&) = delete;
  Utf8Locale& operator=(const Utf8Locale&) = delete;

  locale_t handle() const noexcept { return handle_; }

 private:
  locale_t handle_;
};

// Makes a locale the calling thread's own for the lifetime of the scope; the
// global locale of the process is never touched.
class ThreadLocaleScope {
 public:
  explicit ThreadLocaleScope(locale_t locale) : previous_(uselocale(locale)) {}
  ~ThreadLocaleScope() { uselocale(previous_); }
  ThreadLocaleScope(const ThreadLocaleScope&) = delete;
  ThreadLocaleScope& operator=(const ThreadLocaleScope&) = delete;

 private:
  locale_t previous_;
};

}  // namespace

std::vector<std::string> arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::optional<std::wstring> upperCase(std::string_view text) {
  static const Utf8Locale utf8;
  const ThreadLocaleScope scope(utf8.handle());
  std::wstring upper;
  std::mbstate_t state{};
  while (!text.empty()) {
    wchar_t wide = 0;
    const std::size_t used = std::mbrtowc(&wide, text.data(), text.size(), &state);
    if (used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2)) {
      return std::nullopt;
    }
    upper.push_back(static_cast<wchar_t>(std::towupper(static_cast<std::wint_t>(wide))));
    // mbrtowc reports a NUL character as 0 bytes although it took one.
    text.remove_prefix(used == 0 ? 1 : used);
  }
  return upper;
}

void prepareProcess() {
  std::signal(SIGPIPE, SIG_IGN);
  tuneAllocator();
}

std::string systemPath(std::string_view path) {
  std::string result(path);
  std::replace(result.begin(), result.end(), '\\', '/');
  return result;
}

bool exists(std::string_view path) {
  struct stat info {};
  return ::lstat(systemPath(path).c_str(), &info) == 0;
}

File openInput(const std::string& path) {
  const int fd = ::open(systemPath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throwOpenError(path, "rb", errno);
  }
  // Opening a directory for reading succeeds here; refuse it as the open it is.
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(fd);
    throwOpenError(path, "rb", EISDIR);
  }
  return adoptDescriptor(fd, path, "rb");
}

Output createOutput(const std::string& path, const File& input, bool replace) {
  const std::string system_path = systemPath(path);
  const struct stat input_info = statOfOpenFile(input);
  struct stat entry {};
  if (::lstat(system_path.c_str(), &entry) == 0) {
    if (!replace) {
      return {OutputStatus::exists, File()};
    }
    struct stat target {};
    if (::stat(system_path.c_str(), &target) == 0 && isSameFile(target, input_info)) {
      return {OutputStatus::is_input, File()};
    }
    removeForReplacement(path, system_path, entry);
  }
  const mode_t permissions = input_info.st_mode & 0666;
  const int fd = ::open(system_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, permissions);
  if (fd < 0) {
    if (errno == EEXIST) {
      return {OutputStatus::exists, File()};
    }
    throwOpenError(path, "w", errno);
  }
  return {OutputStatus::created, adoptDescriptor(fd, path, "w")};
}

}  // namespace torvatool::platform
