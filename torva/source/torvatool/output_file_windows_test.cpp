// Outputs at the Windows platform layer: the name is claimed without ever
// opening an existing file, and a result appears under it only when
// committed; a temporary never outlives its OutputFile.
#include <windows.h>

#include <filesystem>
#include <set>
#include <string>

#include "gtest/gtest.h"
#include "torvatool/platform.h"
#include "torvatool/testing/committed_output.h"

namespace {

namespace fs = std::filesystem;

using OutputFileTest = torvatool::testing::CommittedOutputTest;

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
  expectResultOnlyWhenCommitted(3);  // a temporary here always has a name
  // The temporary was hidden; the result is not.
  EXPECT_EQ(::GetFileAttributesW(file("out").c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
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
