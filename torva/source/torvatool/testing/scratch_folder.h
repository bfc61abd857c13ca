// For tests: a fixture that gives each test fresh scratch space of its own
// under the system's temporary folder, removed with everything in it when
// the test ends.  The test's files go in `folder_`, which starts empty;
// beside it in `root_` there is room for what a test keeps apart from them,
// such as captured output.
#ifndef TORVATOOL_TESTING_SCRATCH_FOLDER_H_
#define TORVATOOL_TESTING_SCRATCH_FOLDER_H_

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <system_error>

#include "gtest/gtest.h"

namespace torvatool::testing {

class ScratchFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A random name, made exclusively: a folder that exists is never taken.
    std::random_device random;
    do {
      root_ = std::filesystem::temp_directory_path() / ("torvatool-" + std::to_string(random()));
    } while (!std::filesystem::create_directory(root_));
    folder_ = root_ / "folder";
    std::filesystem::create_directory(folder_);
  }
  void TearDown() override {
    namespace fs = std::filesystem;
    // A test may have taken its own permissions away from the root, or made
    // files read-only, which Windows does not remove.  Links are not
    // followed: what they point to is not the test's.
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add);
    for (const fs::directory_entry& entry :
         fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied)) {
      std::error_code ignored;
      fs::permissions(entry.path(), fs::perms::owner_write,
                      fs::perm_options::add | fs::perm_options::nofollow, ignored);
    }
    fs::remove_all(root_);
  }

  // The path of `name` in the folder.
  std::filesystem::path file(const std::filesystem::path& name) const { return folder_ / name; }

  void write(const std::filesystem::path& name, const std::string& bytes) const {
    writeFile(file(name), bytes);
  }
  std::string read(const std::filesystem::path& name) const { return readFile(file(name)); }

  // The names in the folder, to show what a run created.
  std::set<std::string> listing() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  static void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::filesystem::path root_;
  std::filesystem::path folder_;
};

}  // namespace torvatool::testing

#endif  // TORVATOOL_TESTING_SCRATCH_FOLDER_H_
