/*
 * Checks the platform layer against real files on Windows, and its wildcard ordering and
 * upper-casing on plain values. The fixture tests work in a folder that already holds a file
 * "input" with the text "input". They open it with openInput and hand the open file to
 * createOutput, which compares the target with it before writing. The tests at the end touch no
 * files.
 */
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "torvatool/platform.h"
#include "torvatool/testing/input_folder.h"
#include "torvatool/testing/utf8.h"

namespace {

namespace fs = std::filesystem;
using torvatool::platform::OutputStatus;
using torvatool::testing::utf8;

using PlatformTest = torvatool::testing::InputFolderTest;

TEST_F(PlatformTest, PathsTakeBothSeparatorsAndAnyName) {
  // The characters take two, two, three and four bytes in UTF-8, and the last is a surrogate pair
  // in UTF-16, so exists() has to convert its argument correctly at each length.
  const std::wstring name = L"\u00E4\u0434\u65E5\U0001F600.bin";
  fs::create_directory(folder_ / L"sub");
  writeFile(folder_ / L"sub" / name, "x");
  EXPECT_EQ(torvatool::platform::systemPath("dir/sub\\x"), "dir/sub\\x");
  EXPECT_TRUE(torvatool::platform::exists(path(L"sub") + "\\" + utf8(name)));
  EXPECT_TRUE(torvatool::platform::exists(path(L"sub") + "/" + utf8(name)));
  EXPECT_TRUE(torvatool::platform::exists(path(L"sub")));
  EXPECT_FALSE(torvatool::platform::exists(path(L"sub\\y.bin")));
  EXPECT_FALSE(torvatool::platform::exists(""));
  EXPECT_EQ(readFile(folder_ / L"sub" / name), "x");
}

TEST_F(PlatformTest, CreatesOnlyNewFiles) {
  const qorlib::io::File input = torvatool::platform::openInput(path(L"input"));
  write("taken", "keep");
  // With false as the last argument a taken name is refused through the status, not an exception,
  // and the file's content must survive.
  EXPECT_EQ(torvatool::platform::createOutput(path(L"taken"), input, false).status,
            OutputStatus::exists);
  EXPECT_EQ(readFile(folder_ / "taken"), "keep");

  // The old file stays as it was until the new one is complete.
  torvatool::platform::Output replaced =
      torvatool::platform::createOutput(path(L"taken"), input, true);
  // An ASSERT, because the lines below dereference replaced.file.
  ASSERT_EQ(replaced.status, OutputStatus::created);
  // The newline shows whether bytes pass through untranslated: the file must read back as these
  // three, without a carriage return.
  const std::uint8_t bytes[] = {'a', '\n', 'b'};
  EXPECT_EQ(replaced.file->append(bytes), sizeof bytes);
  EXPECT_EQ(readFile(folder_ / "taken"), "keep");
  EXPECT_TRUE(replaced.file->commit());
  EXPECT_EQ(readFile(folder_ / "taken"), "a\nb");
  // Exactly two names may remain, so a temporary file left behind by the commit would fail here.
  EXPECT_EQ(listing(), (std::set<std::string>{"input", "taken"}));
}

TEST_F(PlatformTest, TheInputIsKnownByAnyPath) {
  const qorlib::io::File input = torvatool::platform::openInput(path(L"input"));
  fs::create_directory(folder_ / "sub");
  fs::create_hard_link(folder_ / "input", folder_ / "link");
  // The first path is another spelling of the input's own; the second is a separate directory
  // entry for the same file, which comparing path text could not reveal. Permission to replace
  // does not override is_input.
  for (const std::string& second : {path(L"sub\\..\\input"), path(L"link")}) {
    SCOPED_TRACE(second);
    EXPECT_EQ(torvatool::platform::createOutput(second, input, true).status,
              OutputStatus::is_input);
  }
  EXPECT_EQ(readFile(folder_ / "input"), "input");
}

TEST_F(PlatformTest, OpenErrorsNameThePathAndMode) {
  const qorlib::io::File input = torvatool::platform::openInput(path(L"input"));
  fs::create_directory(folder_ / "dir");
  // The read-only attribute set next must make createOutput fail even though replacing is allowed.
  write("locked", "keep");
  ::SetFileAttributesW((folder_ / "locked").c_str(), FILE_ATTRIBUTE_READONLY);
  struct Case {
    std::string path;
    std::string mode;
    std::string reason;
  };
  const Case cases[] = {
      {path(L"dir"), "w", "Is a directory"},
      {path(L"dir"), "rb", "Is a directory"},
      {path(L"missing"), "rb", "No such file or directory"},
      {path(L"locked"), "w", "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.mode);
    try {
      if (c.mode == "rb") {
        torvatool::platform::openInput(c.path);
      } else {
        torvatool::platform::createOutput(c.path, input, true);
      }
      // Reached only when the call returns without throwing; it records the failure and lets the
      // remaining cases run.
      ADD_FAILURE() << "opened";
    } catch (const qorlib::io::IOError& error) {
      EXPECT_EQ(error.message(),
                "Cannot open file `" + c.path + "' in mode `" + c.mode + "' (" + c.reason + ")");
    }
  }
  EXPECT_TRUE(fs::is_directory(folder_ / "dir"));
  EXPECT_EQ(readFile(folder_ / "locked"), "keep");
}

// A wildcard's files come in Windows' order whatever order the folder lists
// them in: by their UTF-16 units compared as upper case ("a" before "[" and
// "_", which lower case would put after them), and names that differ in case
// alone by their units, upper case first.
TEST(WildcardOrderTest, SortsAsWindowsListsWhateverTheListingsOrder) {
  // "a.txt" precedes "ab" because '.' (0x2E) is below 'B' (0x42). The last name begins with the
  // unit 0xD83D, above all the others.
  const std::vector<std::wstring> sorted = {L"1.txt",  L"a.txt",      L"ab",
                                            L"B.txt",  L"b.txt",      L"[c.txt",
                                            L"_b.txt", L"\u00E4.txt", L"\U0001F600.txt"};
  const std::vector<std::wstring> listings[] = {
      {sorted.rbegin(), sorted.rend()},
      {L"_b.txt", L"b.txt", L"\U0001F600.txt", L"ab", L"[c.txt", L"1.txt", L"B.txt", L"\u00E4.txt",
       L"a.txt"},
  };
  // Each listing is copied, since the sort works in place on a vector it can modify.
  for (std::vector<std::wstring> names : listings) {
    torvatool::platform::testing::sortAsExpanded(names);
    EXPECT_EQ(names, sorted);
  }
}

TEST(UpperCaseTest, MapsBeyondAsciiTheSameForEveryUser) {
  // U+017F LONG S and U+0131 DOTLESS I upper-case to ASCII letters.
  EXPECT_EQ(torvatool::platform::upperCase("--\xC5\xBFtdout"), L"--STDOUT");
  EXPECT_EQ(torvatool::platform::upperCase("pref\xC4\xB1x"), L"PREFIX");
  EXPECT_EQ(torvatool::platform::upperCase(""), L"");
  // A lead byte without its continuation is invalid UTF-8 and gives nullopt, unlike the empty text
  // above, which is valid and gives an empty result.
  EXPECT_EQ(torvatool::platform::upperCase("\xC5"), std::nullopt);
  EXPECT_EQ(torvatool::platform::upperCase("\xED\xA0\x80"), std::nullopt);  // a surrogate
}

}  // namespace
