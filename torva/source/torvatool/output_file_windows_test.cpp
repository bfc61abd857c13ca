// Outputs at the Windows platform layer: the name is claimed without ever
// opening an existing file, and a result appears under it only when
// committed; a temporary never outlives its OutputFile.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "gtest/gtest.h"
#include "torvatool/platform.h"
#include "torvatool/testing/committed_output.h"
#include "torvatool/testing/memory_stream.h"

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

// Without leave to replace, the empty file that claims the output's name
// is held so that nobody else can remove, rename or write it until the
// commit, and the result then takes its place.
TEST_F(OutputFileTest, ClaimCannotBeTakenAwayBeforeTheCommit) {
  auto output = torvatool::platform::createOutput(path("out"), input(), false);
  ASSERT_EQ(output.status, torvatool::platform::OutputStatus::created);
  EXPECT_EQ(::DeleteFileW(file("out").c_str()), 0);
  EXPECT_EQ(::MoveFileExW(file("out").c_str(), file("moved").c_str(), 0), 0);
  EXPECT_EQ(::CreateFileW(file("out").c_str(), GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  const std::uint8_t result[] = {'r', 'e', 's', 'u', 'l', 't'};
  EXPECT_EQ(output.file->append(result), sizeof result);
  EXPECT_TRUE(output.file->commit());
  EXPECT_EQ(read("out"), "result");
  EXPECT_EQ(listing(), (std::set<std::string>{"input", "out"}));
}

// A scratch file lives in the folder TMP names, hands its bytes, overwritten
// ones included, to a stream after what the stream holds, and leaves nothing
// behind.
TEST_F(OutputFileTest, ScratchFileCopiesItsBytesOutAndLeavesNothing) {
  std::wstring previous(32768, L'\0');
  previous.resize(
      ::GetEnvironmentVariableW(L"TMP", previous.data(), static_cast<DWORD>(previous.size())));
  ASSERT_NE(::SetEnvironmentVariableW(L"TMP", (folder_.wstring() + L"\\").c_str()), 0);
  torvatool::testing::MemoryStream out;
  std::fputs("before ", out.file());
  {
    torvatool::platform::ScratchFile scratch;
    const std::uint8_t result[] = {'r', 'e', 's', 'u', 'l', 't'};
    EXPECT_EQ(scratch.append(result), sizeof result);
    const std::uint8_t capital[] = {'R'};
    EXPECT_EQ(scratch.writeAt(0, capital), 1u);
    EXPECT_EQ(listing().size(), 2u);  // the input and the scratch file
    EXPECT_EQ(scratch.copyTo(out.file(), sizeof result), sizeof result);
  }
  ::SetEnvironmentVariableW(L"TMP", previous.empty() ? nullptr : previous.c_str());
  EXPECT_EQ(out.text(), "before Result");
  EXPECT_EQ(listing(), (std::set<std::string>{"input"}));
}

}  // namespace
