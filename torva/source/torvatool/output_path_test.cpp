#include "torvatool/output_path.h"

#include <gtest/gtest.h>

#include <string_view>

namespace torvatool {
namespace {

struct OutputPathCase {
  std::string_view fpath;
  std::string_view prefix;
  std::string_view newname;
};

// "torva_" and "untorva_" are the default prefixes of compress and decompress.
constexpr OutputPathCase kOutputPathCases[] = {
    {"data.bin", "torva_", R"(.\torva_data.bin)"},
    {R"(dir\data.bin)", "torva_", R"(dir\torva_data.bin)"},
    {"dir/sub/data.bin", "torva_", R"(dir/sub\torva_data.bin)"},
    {R"(..\data.bin)", "torva_", R"(..\torva_data.bin)"},
    {R"(C:\data.bin)", "torva_", R"(C:\torva_data.bin)"},
    {"C:data.bin", "torva_", R"(C:\torva_data.bin)"},
    {R"(C:\dir\data.bin)", "untorva_", R"(C:\dir\untorva_data.bin)"},
    {R"(\\srv\share\data.bin)", "torva_", R"(\\srv\share\torva_data.bin)"},
    {"/data.bin", "torva_", "/torva_data.bin"},
    {"torva_data.bin", "untorva_", R"(.\untorva_torva_data.bin)"},
    {R"(dir\data.bin)", R"(out\)", R"(dir\out\data.bin)"},
    {R"(dir\data.bin)", R"(C:\out\)", R"(C:\out\data.bin)"},
    {R"(C:\dir\data.bin)", R"(\out\)", R"(C:\out\data.bin)"},
    {R"(dir\data.bin)", R"(\out\)", R"(\out\data.bin)"},

    // A path that is only a UNC root is its own directory part, and its base
    // name is its first separator, so the output name ends in that separator.
    {R"(\\srv\share)", "torva_", R"(\\srv\share\torva_\)"},
    {R"(\\srv\share\)", "torva_", R"(\\srv\share\torva_\)"},
    {R"(\\srv)", "torva_", R"(\\srv\torva_\)"},
    // Doubled separators between server and share stay in the root.
    {R"(\\srv//share\data.bin)", "torva_", R"(\\srv//share\torva_data.bin)"},
    // A bare drive has an empty base name; its directory part "C:" gets a
    // backslash when joined.
    {"C:", "torva_", R"(C:\torva_)"},
    // "C:" followed by separators: directory "C:\" (the first three
    // characters), base name "\" (the first of the separators left).
    {R"(C:\)", "torva_", R"(C:\torva_\)"},
    {"C:/", "torva_", "C:/torva_/"},
    // Only separators: both parts are the first character.
    {R"(\)", "torva_", R"(\torva_\)"},
    {"//", "torva_", "/torva_/"},
    // Trailing separators are ignored: the last directory is the base name.
    {R"(dir\sub\)", "torva_", R"(dir\torva_sub)"},
    {R"(C:\dir\)", "torva_", R"(C:\torva_dir)"},
    {R"(C:dir\x.bin)", "torva_", R"(C:dir\torva_x.bin)"},
    // Three leading separators are not a UNC path: the directory part is what
    // precedes the last separator with separators trimmed, which is nothing,
    // and an empty directory leaves the name alone.
    {R"(\\\x.bin)", "torva_", "torva_x.bin"},
    // A prefix that is a UNC path stands on its own.
    {R"(dir\data.bin)", R"(\\srv\out\)", R"(\\srv\out\data.bin)"},
    {R"(C:\dir\data.bin)", "//", "//data.bin"},
    // A rooted prefix keeps only the root of the input's directory.
    {R"(\\srv\share\dir\data.bin)", R"(\out\)", R"(\\srv\share\out\data.bin)"},
    {"/data.bin", R"(\out\)", R"(\out\data.bin)"},
    {"C:data.bin", R"(\out\)", R"(\out\data.bin)"},
    {R"(C:\data.bin)", "out/", R"(C:\out/data.bin)"},
};

TEST(OutputPathTest, JoinsDirectoryPartWithPrefixAndBaseName) {
  for (const OutputPathCase& c : kOutputPathCases) {
    SCOPED_TRACE(testing::Message() << "fpath " << c.fpath << ", prefix " << c.prefix);
    EXPECT_EQ(outputPath(c.fpath, c.prefix), c.newname);
  }
}

struct PartCase {
  std::string_view path;
  std::string_view expected;
};

constexpr PartCase kDirectoryPartCases[] = {
    {"", "."},
    {"data.bin", "."},
    {R"(\\)", R"(\)"},
    {R"(/\)", "/"},
    {R"(\\srv)", R"(\\srv)"},
    {R"(\\srv\share\\)", R"(\\srv\share)"},
    {R"(\\srv\share\x)", R"(\\srv\share)"},
    {R"(C:\\/)", R"(C:\)"},
    {"C:", "C:"},
    {"C:x", "C:"},
    {R"(C:\x)", R"(C:\)"},
    {"/x", "/"},
    {R"(a\\/b)", "a"},
    {R"(\\\a)", ""},
    {"dir:x", "dir:"},
};

TEST(OutputPathTest, DirectoryPart) {
  for (const PartCase& c : kDirectoryPartCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(directoryPart(c.path), c.expected);
  }
}

constexpr PartCase kBaseNameCases[] = {
    {"", ""},
    {"x.bin", "x.bin"},
    {"C:", ""},
    {"C:x", "x"},
    {"a:b:c", "c"},
    {R"(C:\)", R"(\)"},
    {"//", "/"},
    {R"(dir\sub\\)", "sub"},
    {R"(\\srv\share)", R"(\)"},
    {R"(\\srv\\share)", R"(\)"},
    {R"(\\srv\share\)", R"(\)"},
    {"//srv", "/"},
    {R"(\\srv\share\x)", "x"},
};

TEST(OutputPathTest, BaseName) {
  for (const PartCase& c : kBaseNameCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(baseName(c.path), c.expected);
  }
}

struct JoinCase {
  std::string_view directory;
  std::string_view name;
  std::string_view joined;
};

constexpr JoinCase kJoinCases[] = {
    {"", "x", "x"},
    {"d", "", "d"},
    {"", R"(\x)", R"(\x)"},
    {"dir/", "x", "dir/x"},
    {"dir", "C:x", R"(dir\C:x)"},
    {"dir", R"(\\srv\x)", R"(\\srv\x)"},
    {R"(\\srv\share\dir)", R"(\x)", R"(\\srv\share\x)"},
    // A server without a share is the root; the separators after it are not.
    {R"(\\srv\\)", R"(\x)", R"(\\srv\x)"},
    {R"(C:\dir)", "/x", "C:/x"},
    {"C:dir", R"(\x)", R"(\x)"},
};

TEST(OutputPathTest, JoinPath) {
  for (const JoinCase& c : kJoinCases) {
    SCOPED_TRACE(testing::Message() << "directory " << c.directory << ", name " << c.name);
    EXPECT_EQ(joinPath(c.directory, c.name), c.joined);
  }
}

}  // namespace
}  // namespace torvatool
