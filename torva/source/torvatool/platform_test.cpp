/*
 * Exercises the platform layer against the real file system, scheduler and locale. The file tests
 * build what they need in the fixture's folder, and those that create outputs first open an input,
 * since createOutput() compares the target with it. The last two tests change the calling thread's
 * affinity or locale and put it back after measuring.
 */
#include "torvatool/platform.h"

#include <locale.h>
#include <sched.h>

#include <filesystem>
#include <string>

#include "gtest/gtest.h"
#include "torvatool/testing/input_folder.h"

namespace {

namespace fs = std::filesystem;
using torvatool::platform::OutputStatus;

using PlatformTest = torvatool::testing::InputFolderTest;

TEST_F(PlatformTest, BackslashesBecomeSlashesOnlyForTheSystem) {
  EXPECT_EQ(torvatool::platform::systemPath(".\\dir\\x.bin"), "./dir/x.bin");
  fs::create_directory(file("sub"));
  write("sub/x.bin", "x");
  // Written with "/" but looked up with "\\": without the conversion, the whole of "sub\\x.bin"
  // would be one file name here, and nothing has it.
  EXPECT_TRUE(torvatool::platform::exists(path("sub") + "\\x.bin"));
  EXPECT_FALSE(torvatool::platform::exists(path("sub") + "\\y.bin"));
}

TEST_F(PlatformTest, ExistenceCountsDanglingLinks) {
  fs::create_symlink(file("nowhere"), file("dangling"));
  EXPECT_TRUE(torvatool::platform::exists(path("dangling")));
}

TEST_F(PlatformTest, CreatesOnlyNewFiles) {
  const qorlib::io::File input = torvatool::platform::openInput(path("input"));
  write("taken", "keep");
  EXPECT_EQ(torvatool::platform::createOutput(path("taken"), input, false).status,
            OutputStatus::exists);
  // Leave to replace is given, so only the match with the open input can refuse this.
  EXPECT_EQ(torvatool::platform::createOutput(path("input"), input, true).status,
            OutputStatus::is_input);

  // A file being replaced stays as it was until the new one is complete.
  torvatool::platform::Output replaced =
      torvatool::platform::createOutput(path("taken"), input, true);
  ASSERT_EQ(replaced.status, OutputStatus::created);
  // Still the 4 bytes of "keep"; nothing is appended, so the commit below leaves 0.
  EXPECT_EQ(fs::file_size(file("taken")), 4u);
  EXPECT_TRUE(replaced.file->commit());
  EXPECT_EQ(fs::file_size(file("taken")), 0u);
}

TEST_F(PlatformTest, OpenErrorsNameThePathAndMode) {
  const qorlib::io::File input = torvatool::platform::openInput(path("input"));
  fs::create_directory(file("dir"));
  const std::string dir_path = path("dir");
  try {
    torvatool::platform::createOutput(dir_path, input, true);
    FAIL() << "a directory was replaced";
  } catch (const qorlib::io::IOError& error) {
    EXPECT_EQ(error.message(), "Cannot open file `" + dir_path + "' in mode `w' (Is a directory)");
  }
  EXPECT_TRUE(fs::is_directory(file("dir")));
}

// The processors counted are those the process may run on, not the machine's.
TEST(UsableProcessorsTest, FollowTheAffinity) {
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(torvatool::platform::usableProcessors(), static_cast<unsigned>(CPU_COUNT(&all)));
  std::size_t first = 0;
  // The lowest permitted processor need not be 0: with 2 and 3 permitted, this stops at 2.
  while (!CPU_ISSET(first, &all)) {
    ++first;
  }
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  const unsigned restricted = torvatool::platform::usableProcessors();
  ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(restricted, 1u);
}

TEST(UpperCaseTest, MapsBeyondAsciiAndLeavesTheThreadLocaleAsItWas) {
  const locale_t own = newlocale(LC_ALL_MASK, "C", locale_t{});
  ASSERT_NE(own, locale_t{});
  const locale_t outer = uselocale(own);
  // U+017F LONG S and U+0131 DOTLESS I upper-case to ASCII letters although
  // the thread's locale is "C".
  EXPECT_EQ(torvatool::platform::upperCase("--\xC5\xBFtdout"), L"--STDOUT");
  EXPECT_EQ(torvatool::platform::upperCase("pref\xC4\xB1x"), L"PREFIX");
  // A lead byte without its continuation byte is invalid UTF-8.
  EXPECT_EQ(torvatool::platform::upperCase("\xC5"), std::nullopt);
  // uselocale() returns the locale it replaces, so this both checks and restores; it must precede
  // freelocale(), which may not free a locale in use.
  EXPECT_EQ(uselocale(outer), own);
  freelocale(own);
}

}  // namespace
