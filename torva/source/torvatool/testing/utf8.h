// For tests: a path in the UTF-8 form the tool holds paths in and shows
// them, whatever form the system keeps them in.
#ifndef TORVATOOL_TESTING_UTF8_H_
#define TORVATOOL_TESTING_UTF8_H_

#include <filesystem>
#include <string>

namespace torvatool::testing {

inline std::string utf8(const std::filesystem::path& path) {
  const std::u8string bytes = path.u8string();
  return {bytes.begin(), bytes.end()};
}

}  // namespace torvatool::testing

#endif  // TORVATOOL_TESTING_UTF8_H_
