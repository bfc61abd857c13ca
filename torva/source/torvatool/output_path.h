// The output name of an input path, computed on the text alone with the
// rules of Windows-style paths ("/" and "\" separate directories, ":"
// follows a drive letter), whatever the host.
#ifndef TORVATOOL_OUTPUT_PATH_H_
#define TORVATOOL_OUTPUT_PATH_H_

#include <string>
#include <string_view>

namespace torvatool {

// The directory part of `path` ("." for a bare name).
std::string directoryPart(std::string_view path);
// The last component of `path`.
std::string baseName(std::string_view path);
// `directory` joined with `name`; an absolute or rooted `name` replaces all
// or part of `directory`.
std::string joinPath(std::string_view directory, std::string_view name);

// The output path for `fpath`: its directory part joined with `prefix`
// followed by its base name.  `data.bin` with "torva_" gives
// `.\torva_data.bin`.
std::string outputPath(std::string_view fpath, std::string_view prefix);

}  // namespace torvatool

#endif  // TORVATOOL_OUTPUT_PATH_H_
