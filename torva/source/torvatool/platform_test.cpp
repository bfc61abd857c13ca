#include "torvatool/platform.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "gtest/gtest.h"

namespace {

namespace fs = std::filesystem;
using torvatool::platform::OutputStatus;

class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "torvatool-platform-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    std::ofstream(dir_ / "input") << "input";
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

TEST_F(PlatformTest, BackslashesBecomeSlashesOnlyForTheSystem) {
  EXPECT_EQ(torvatool::platform::systemPath(".\\dir\\x.bin"), "./dir/x.bin");
  fs::create_directory(dir_ / "sub");
  std::ofstream(dir_ / "sub" / "x.bin") << "x";
  EXPECT_TRUE(torvatool::platform::exists(path("sub") + "\\x.bin"));
  EXPECT_FALSE(torvatool::platform::exists(path("sub") + "\\y.bin"));
}

TEST_F(PlatformTest, ExistenceCountsDanglingLinks) {
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  EXPECT_TRUE(torvatool::platform::exists(path("dangling")));
}

TEST_F(PlatformTest, CreatesOnlyNewFiles) {
  const qorlib::io::File input = torvatool::platform::openInput(path("input"));
  std::ofstream(dir_ / "taken") << "keep";
  EXPECT_EQ(torvatool::platform::createOutput(path("taken"), input, false).status,
            OutputStatus::exists);
  EXPECT_EQ(torvatool::platform::createOutput(path("input"), input, true).status,
            OutputStatus::is_input);

  torvatool::platform::Output replaced =
      torvatool::platform::createOutput(path("taken"), input, true);
  ASSERT_EQ(replaced.status, OutputStatus::created);
  EXPECT_EQ(fs::file_size(dir_ / "taken"), 0u);
}

TEST_F(PlatformTest, OpenErrorsNameThePathAndMode) {
  const qorlib::io::File input = torvatool::platform::openInput(path("input"));
  fs::create_directory(dir_ / "dir");
  const std::string dir_path = path("dir");
  try {
    torvatool::platform::createOutput(dir_path, input, true);
    FAIL() << "a directory was replaced";
  } catch (const qorlib::io::IOError& error) {
    EXPECT_EQ(error.message(), "Cannot open file `" + dir_path + "' in mode `w' (Is a directory)");
  }
  EXPECT_TRUE(fs::is_directory(dir_ / "dir"));
}

}  // namespace
