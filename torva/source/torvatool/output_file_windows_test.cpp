// Outputs at the Windows platform layer: the name is claimed without ever
// opening an existing file, and a result appears under it only when
// committed; a temporary never outlives its OutputFile.
#include <windows.h>

#include <filesystem>
#include <set>
#include <string>

#include "gtest/gtest.h"
#include "torvatool/platform.h"
#include "torvatool/testing/input_folder.h"

namespace {

namespace fs = std::filesystem;
using torvatool::platform::OutputStatus;

using OutputFileTest = torvatool::testing::InputFolderTest;

const std::uint8_t kResult[] = {'r', 'e', 's', 'u', 'l', 't'};

TEST_F(OutputFileTest, NewFileIsCreatedOnlyWhereNothingIs) {
  write("taken", "keep");
  fs::create_directory(file("folder"));
  for (const char* name : {"taken", "folder"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(torvatool::platform::createNewFile(path(name), input()));
  }
  EXPECT_EQ(read("taken"), "keep");
  EXPECT_TRUE(torvatool::platform::createNewFile(path("fresh"), input()));
  EXPECT_EQ(fs::file_size(file("fresh")), 0u);
}

TEST_F(OutputFileTest, ResultAppearsOnlyWhenCommitted) {
  {
    // Abandoned: the claimed name stays empty and no temporary is left.
    auto output = torvatool::platform::createOutput(path("out"), input(), false);
    ASSERT_EQ(output.status, OutputStatus::created);
    EXPECT_EQ(output.file->append(kResult), sizeof kResult);
    EXPECT_EQ(listing().size(), 3u);  // input, out and the temporary
  }
  EXPECT_EQ(listing(), (std::set<std::string>{"input", "out"}));
  EXPECT_EQ(read("out"), "");

  auto output = torvatool::platform::createOutput(path("out"), input(), true);
  ASSERT_EQ(output.status, OutputStatus::created);
  EXPECT_EQ(output.file->append(kResult), sizeof kResult);
  const std::uint8_t capital[] = {'R'};
  EXPECT_EQ(output.file->writeAt(0, capital), 1u);
  EXPECT_EQ(output.file->append(capital), 1u);  // after the end, not after the capital
  EXPECT_EQ(read("out"), "");
  output.file->commit();
  EXPECT_EQ(read("out"), "ResultR");
  // The temporary was hidden; the result is not.
  EXPECT_EQ(::GetFileAttributesW(file("out").c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_EQ(listing(), (std::set<std::string>{"input", "out"}));
}

TEST_F(OutputFileTest, ReadOnlyOutputIsRefusedBeforeAnyWork) {
  write("out", "keep");
  ASSERT_NE(::SetFileAttributesW(file("out").c_str(), FILE_ATTRIBUTE_READONLY), 0);
  try {
    torvatool::platform::createOutput(path("out"), input(), true);
    ADD_FAILURE() << "a read-only file is to be replaced";
  } catch (const qorlib::io::IOError& error) {
    EXPECT_EQ(error.message(),
              "Cannot open file `" + path("out") + "' in mode `w' (Permission denied)");
  }
  EXPECT_EQ(read("out"), "keep");
  EXPECT_EQ(listing(), (std::set<std::string>{"input", "out"}));
}

}  // namespace
