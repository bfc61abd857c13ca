#include "torvatool/output_path.h"

#include <cstddef>

namespace torvatool {
namespace {

// Slash, backslash and the drive's colon: what ends a directory or drive
// component.
constexpr std::string_view kSeparators = "/\\:";

bool isDirectorySeparator(char c) {
  return c == '/' || c == '\\';
}

// "X:" at the start of `p`.
bool hasDriveColon(std::string_view p) {
  return p.size() >= 2 && p[1] == ':';
}

// "X:\" or "X:/" at the start of `p`: a drive together with its root directory.
bool hasDriveRoot(std::string_view p) {
  return hasDriveColon(p) && p.size() >= 3 && isDirectorySeparator(p[2]);
}

// Two directory separators followed by the first character of a server name.
bool isUncPath(std::string_view p) {
  return p.size() >= 3 && isDirectorySeparator(p[0]) && isDirectorySeparator(p[1]) &&
         !isDirectorySeparator(p[2]);
}

// The index of the first directory separator at or after `from`, or the size
// of `p` when there is none.
std::size_t findDirectorySeparator(std::string_view p, std::size_t from) {
  while (from < p.size() && !isDirectorySeparator(p[from])) {
    ++from;
  }
  return from;
}

// The "\\server\share" head of the UNC path `p`.  A server without a share
// (nothing after the separators that follow it) is a root on its own; doubled
// separators between server and share stay inside the root.
std::string_view uncRoot(std::string_view p) {
  // Index 2 is known to hold the server name's first character.
  const std::size_t server_end = findDirectorySeparator(p, 3);
  if (server_end == p.size()) {
    return p;
  }
  std::size_t share_begin = server_end;
  while (share_begin < p.size() && isDirectorySeparator(p[share_begin])) {
    ++share_begin;
  }
  if (share_begin == p.size()) {
    return p.substr(0, server_end);
  }
  return p.substr(0, findDirectorySeparator(p, share_begin));
}

std::string_view withoutTrailingDirectorySeparators(std::string_view p) {
  while (!p.empty() && isDirectorySeparator(p.back())) {
    p.remove_suffix(1);
  }
  return p;
}

// `p` without a leading "X:" or, failing that, without its UNC root.
std::string_view withoutDriveOrUncRoot(std::string_view p) {
  if (hasDriveColon(p)) {
    return p.substr(2);
  }
  if (isUncPath(p)) {
    return p.substr(uncRoot(p).size());
  }
  return p;
}

// What a name beginning with a directory separator keeps of `directory`: the
// UNC root, the leading separator, or the drive with its root directory.
std::string_view rootOf(std::string_view directory) {
  if (!directory.empty() && isDirectorySeparator(directory[0])) {
    return isUncPath(directory) ? uncRoot(directory) : directory.substr(0, 1);
  }
  if (hasDriveRoot(directory)) {
    return directory.substr(0, 3);
  }
  return {};
}

// A name that stands on its own whatever directory it is joined to.
bool isAbsolute(std::string_view name) {
  return hasDriveRoot(name) || isUncPath(name);
}

}  // namespace

std::string directoryPart(std::string_view path) {
  if (path.empty()) {
    return ".";
  }
  const std::string_view q = withoutTrailingDirectorySeparators(path);
  if (q.empty()) {
    return std::string(path.substr(0, 1));
  }
  if (isUncPath(q) && uncRoot(q).size() == q.size()) {
    return std::string(q);
  }
  // "X:" followed only by separators: the drive's root, with the first of
  // those separators as it was typed.
  if (q.size() == 2 && q[1] == ':' && path.size() > 2) {
    return std::string(path.substr(0, 3));
  }
  const std::size_t last = q.find_last_of(kSeparators);
  if (last == std::string_view::npos) {
    return ".";
  }
  if (last == 0) {
    return std::string(q.substr(0, 1));
  }
  // Next to a colon the separator belongs to the drive ("C:" or "C:\"), so it
  // is kept; elsewhere it only separates and is dropped with its repeats.
  if (q[last] == ':' || q[last - 1] == ':') {
    return std::string(q.substr(0, last + 1));
  }
  return std::string(withoutTrailingDirectorySeparators(q.substr(0, last)));
}

std::string baseName(std::string_view path) {
  const std::string_view rest = withoutDriveOrUncRoot(path);
  if (rest.empty()) {
    // A bare UNC root is named by its first separator; a bare drive has no name.
    return isUncPath(path) ? std::string(path.substr(0, 1)) : std::string();
  }
  const std::string_view trimmed = withoutTrailingDirectorySeparators(rest);
  if (trimmed.empty()) {
    return std::string(rest.substr(0, 1));
  }
  const std::size_t last = trimmed.find_last_of(kSeparators);
  return std::string(last == std::string_view::npos ? trimmed : trimmed.substr(last + 1));
}

std::string joinPath(std::string_view directory, std::string_view name) {
  if (name.empty()) {
    return std::string(directory);
  }
  if (isAbsolute(name)) {
    return std::string(name);
  }
  std::string result;
  if (isDirectorySeparator(name[0])) {
    // The name brings its own leading separator, so the root gives up one of
    // its trailing ones ("C:\" + "\out" is "C:\out").
    std::string_view root = rootOf(directory);
    if (!root.empty() && isDirectorySeparator(root.back())) {
      root.remove_suffix(1);
    }
    result = root;
  } else {
    result = directory;
    if (!result.empty() && !isDirectorySeparator(result.back())) {
      result += '\\';
    }
  }
  result += name;
  return result;
}

std::string outputPath(std::string_view fpath, std::string_view prefix) {
  std::string name(prefix);
  name += baseName(fpath);
  return joinPath(directoryPart(fpath), name);
}

}  // namespace torvatool
