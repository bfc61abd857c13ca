#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include "torvatool/platform.h"

namespace torvatool::platform {
namespace {

using qorlib::io::File;
using qorlib::io::IOError;

[[noreturn]] void throwOpenError(const std::string& path, std::string_view mode, int error_number,
                                 qorlib::SourcePlace place = qorlib::SourcePlace::current()) {
  throw IOError("Cannot open file `" + path + "' in mode `" + std::string(mode) + "'",
                error_number, place);
}

// Wraps an open descriptor in a stdio stream; the descriptor is closed when
// that fails.
File adoptDescriptor(int fd, const std::string& path, const char* mode) {
  std::FILE* stream = ::fdopen(fd, mode);
  if (stream == nullptr) {
    const int error_number = errno;
    ::close(fd);
    throwOpenError(path, mode, error_number);
  }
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

}  // namespace

void prepareProcess() {
  std::signal(SIGPIPE, SIG_IGN);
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
