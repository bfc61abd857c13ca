// End-to-end cases of the Windows program: each runs torvatool.exe (beside
// this test program) in a fresh scratch folder, with a UTF-16 command line as
// a Windows shell hands it over, and checks its exit status, standard output
// and standard error.  They cover what Windows does its own way: names beyond
// ASCII, drive letters, binary standard output, exclusive creation and
// replacing, the same-file guard.  Standard error is in text mode there, so
// its lines end in "\r\n".
#include <windows.h>

#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "torvatool/testing/help_text.h"
#include "torvatool/testing/packed.h"
#include "torvatool/testing/run_result.h"
#include "torvatool/testing/scratch_folder.h"
#include "torvatool/testing/utf8.h"

namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::StartsWith;
using torvatool::testing::packed;
using torvatool::testing::RunResult;
using torvatool::testing::utf8;

// One word of a command line, quoted so that CommandLineToArgvW gives it
// back unchanged: backslashes count only before a quote.
std::wstring quoted(const std::wstring& word) {
  std::wstring text = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : word) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    text.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    text += c;
  }
  text.append(2 * backslashes, L'\\');
  return text + L"\"";
}

fs::path programFolder() {
  std::wstring path(MAX_PATH, L'\0');
  const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), MAX_PATH);
  path.resize(length);
  return fs::path(path).parent_path();
}

// A file handle that the child inherits as one of its standard streams.
HANDLE inheritableFile(const fs::path& path) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

class WindowsCliTest : public torvatool::testing::ScratchFolderTest {
 protected:
  // Runs torvatool, typed as "torvatool", with `args` in the work folder.
  RunResult run(const std::vector<std::wstring>& args) const {
    const PROCESS_INFORMATION process = start(args);
    RunResult result;
    if (process.hProcess == nullptr) {
      return result;
    }
    result.status = finish(process);
    result.out = readFile(root_ / "stdout");
    result.err = readFile(root_ / "stderr");
    return result;
  }

  // Starts torvatool as run() does, and leaves the process to the caller.
  // Without `standard_streams` it starts with none at all; `creation_flags`
  // go to CreateProcessW.
  PROCESS_INFORMATION start(const std::vector<std::wstring>& args, bool standard_streams = true,
                            DWORD creation_flags = 0) const {
    std::wstring command_line = L"torvatool";
    for (const std::wstring& arg : args) {
      command_line += L" " + quoted(arg);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    if (standard_streams) {
      startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
      startup.hStdOutput = inheritableFile(root_ / "stdout");
      startup.hStdError = inheritableFile(root_ / "stderr");
    }
    PROCESS_INFORMATION process{};
    const fs::path program = programFolder() / L"torvatool.exe";
    if (::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                         creation_flags, nullptr, folder_.c_str(), &startup, &process) == 0) {
      ADD_FAILURE() << "could not start " << program;
    }
    if (standard_streams) {
      ::CloseHandle(startup.hStdOutput);
      ::CloseHandle(startup.hStdError);
    }
    return process;
  }

  // Waits for `process` to end, lets go of it and gives its exit status, or
  // -1 when that is not to be had.
  static int finish(const PROCESS_INFORMATION& process) {
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    const bool known = ::GetExitCodeProcess(process.hProcess, &status) != 0;
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
    return known ? static_cast<int>(status) : -1;
  }
};

const std::string kExistsTail = " exists in filesystem, aborting. (use --force to overwrite)\r\n";

TEST_F(WindowsCliTest, NamesBeyondAsciiTravelBothWays) {
  const std::wstring name = L"w\u00F6rter \u0434\u0430\u043D\u043D\u044B\u0435 \u65E5\u672C.txt";
  const std::string data =
      "Gr\xC3\xBC\xC3\x9F"
      "e\r\n";
  write(name, data);
  RunResult result = run({L"-a", L"compress", name});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "Compressing " + utf8(name) + "\r\n");
  EXPECT_EQ(read(L"torva_" + name), packed(data, 9));

  // A prefix beyond ASCII, and back to the original bytes.
  result = run({L"-a", L"decompress", L"-p", L"\u00FCber_", L"torva_" + name});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "Decompressing " + utf8(L"torva_" + name) + "\r\n");
  EXPECT_EQ(read(L"\u00FCber_torva_" + name), data);

  // Messages name the output as computed, in UTF-8.
  result = run({L"-a", L"compress", name});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "Compressing " + utf8(name) + "\r\nFile " + utf8(L".\\torva_" + name) + kExistsTail);
}

TEST_F(WindowsCliTest, DriveLetterPathsNameInputsAndOutputFolders) {
  const std::wstring folder = fs::absolute(folder_).wstring();
  ASSERT_EQ(folder.substr(1, 2), L":\\");
  fs::create_directory(folder_ / L"out");
  write(L"data.bin", "data");
  const std::wstring mixed_separators = folder + L"/data.bin";
  RunResult result = run({L"-a", L"compress", mixed_separators});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "Compressing " + utf8(mixed_separators) + "\r\n");
  EXPECT_EQ(read(L"torva_data.bin"), packed("data", 9));

  result = run({L"-a", L"compress", L"-p", folder + L"\\out\\", L"data.bin"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read(L"out\\data.bin"), packed("data", 9));
}

TEST_F(WindowsCliTest, StandardOutputTakesBytesUnchanged) {
  // Line ends of every kind, a Ctrl-Z (end of text to the C library's text
  // mode) and every byte value.
  std::string data =
      "one\ntwo\r\nthree\r\r\n\n\x1A"
      "four\n";
  for (int value = 0; value < 256; ++value) {
    data += static_cast<char>(value);
  }
  write(L"data.bin", data);
  RunResult result = run({L"-a", L"compress", L"-l", L"0", L"-o", L"data.bin"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, packed(data, 0));

  write(L"packed.bin", packed(data, 9));
  result = run({L"-a", L"decompress", L"--stdout", L"packed.bin", L"packed.bin"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, data + data);
  EXPECT_EQ(result.err, "Decompressing packed.bin\r\nDecompressing packed.bin\r\n");

  // The help text is produced output too: its lines end in "\n" alone.
  result = run({L"-a", L"compress", L"-h"});
  EXPECT_EQ(result.out, std::string(torvatool::testing::kUsageLine) +
                            std::string(torvatool::testing::kOptionLines));
}

TEST_F(WindowsCliTest, ExistingOutputIsKeptWithoutForceAndReplacedWithIt) {
  write(L"data.bin", "new data");
  write(L"torva_data.bin", "precious");
  fs::create_directory(folder_ / L"untorva_torva_data.bin");
  RunResult result = run({L"-a", L"compress", L"data.bin"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Compressing data.bin\r\nFile .\\torva_data.bin" + kExistsTail);
  EXPECT_EQ(read(L"torva_data.bin"), "precious");

  result = run({L"-a", L"compress", L"--force", L"data.bin"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read(L"torva_data.bin"), packed("new data", 9));

  // A folder stops the run either way.
  result = run({L"-a", L"decompress", L"torva_data.bin"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "Decompressing torva_data.bin\r\nFile .\\untorva_torva_data.bin" + kExistsTail);
}

TEST_F(WindowsCliTest, ReadOnlyOutputIsNotReplaced) {
  write(L"data.bin", "new data");
  write(L"torva_data.bin", "precious");
  ASSERT_NE(::SetFileAttributesW(file(L"torva_data.bin").c_str(), FILE_ATTRIBUTE_READONLY), 0);
  const RunResult result = run({L"-a", L"compress", L"--force", L"data.bin"});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, StartsWith("Compressing data.bin\r\nqorlib.io.IOError@"));
  EXPECT_THAT(
      result.err,
      EndsWith(": Cannot open file `.\\torva_data.bin' in mode `w' (Permission denied)\r\n"));
  EXPECT_EQ(read(L"torva_data.bin"), "precious");
}

TEST_F(WindowsCliTest, TheInputIsNeverOverwrittenThroughASecondPath) {
  write(L"data.bin", "only copy");
  const std::wstring folder = fs::absolute(folder_).wstring();
  ASSERT_NE(::CreateHardLinkW(file(L"torva_data.bin").c_str(), file(L"data.bin").c_str(), nullptr),
            0);
  struct Case {
    std::vector<std::wstring> args;
    std::wstring output;
  };
  const Case cases[] = {
      {{L"-f", L"-p", L"..\\folder\\"}, L".\\..\\folder\\data.bin"},
      {{L"-f", L"-p", folder + L"\\"}, folder + L"\\data.bin"},
      {{L"-f"}, L".\\torva_data.bin"},  // a hard link to the input
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf8(c.output));
    std::vector<std::wstring> args = c.args;
    args.insert(args.end(), {L"-a", L"compress", L"data.bin"});
    const RunResult result = run(args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Compressing data.bin\r\nFile " + utf8(c.output) +
                              " is the input file itself, aborting.\r\n");
    EXPECT_EQ(read(L"data.bin"), "only copy");
  }
}

TEST_F(WindowsCliTest, ExitStatusesAndMessages) {
  write(L"data.bin", "data");
  write(L"text.txt", "not a container");
  fs::create_directory(folder_ / L"dir");
  struct Case {
    std::vector<std::wstring> args;
    int status;
    std::string out;
    std::string err_start;
    std::string err_end;
  };
  const std::string usage(torvatool::testing::kUsageLine);
  const Case cases[] = {
      {{}, 1, usage, "", ""},
      {{L"-a", L"Compress"}, 1, usage, "", ""},
      {{L"-a", L"compress", L"-l", L"10"},
       1,
       "",
       "Invalid compression level '10'. Must be between 0 and 9.\r\n",
       ""},
      // U+017F LONG S upper-cases to "S": this is --stdout.
      {{L"-a", L"compress", L"--\u017Ftdout", L"data.bin"},
       0,
       packed("data", 9),
       "Compressing data.bin\r\n",
       ""},
      {{L"-a", L"decompress", L"text.txt"},
       0,
       "",
       "Decompressing text.txt\r\nSkipping, not a TORVA file.\r\n",
       ""},
      // An empty word keeps its place: it names no file.
      {{L"-a", L"compress", L"", L"data.bin"},
       2,
       "",
       "Compressing \r\nNo such file or directory: \r\n",
       ""},
      {{L"-a", L"compress", L"missing.bin"},
       2,
       "",
       "Compressing missing.bin\r\nNo such file or directory: missing.bin\r\n",
       ""},
      {{L"-a", L"compress", L"dir"},
       1,
       "",
       "Compressing dir\r\nqorlib.io.IOError@torva/source/torvatool/platform_windows.cpp(",
       "): Cannot open file `dir' in mode `rb' (Is a directory)\r\n"},
      {{L"-a", L"compress", L"-p", L"nowhere\\", L"data.bin"},
       1,
       "",
       "Compressing data.bin\r\nqorlib.io.IOError@",
       ": Cannot open file `.\\nowhere\\data.bin' in mode `w' (No such file or directory)\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.err_start));
    const RunResult result = run(c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_THAT(result.err, StartsWith(c.err_start));
    EXPECT_THAT(result.err, EndsWith(c.err_end));
  }
}

// The progress lines of runs over `paths`, in order.
std::string compressing(const std::vector<std::wstring>& paths) {
  std::string lines;
  for (const std::wstring& path : paths) {
    lines += "Compressing " + utf8(path) + "\r\n";
  }
  return lines;
}

// No shell expands wildcards on Windows: the program does, in every word.
// The files a pattern matches in its folder, but no folders and no hidden
// files, come in Windows' order of names (ignoring case), as stored, behind
// the folder part as typed; a pattern that matches nothing stays as typed.
TEST_F(WindowsCliTest, WildcardsBecomeTheFilesTheyMatch) {
  for (const wchar_t* name :
       {L"b.txt", L"A.txt", L"C.TXT", L"\u00E4.txt", L"hidden.txt", L"data.bin", L"-l0"}) {
    write(name, "data");
  }
  ASSERT_NE(::SetFileAttributesW(file(L"hidden.txt").c_str(), FILE_ATTRIBUTE_HIDDEN), 0);
  fs::create_directory(folder_ / L"folder.txt");
  fs::create_directory(folder_ / L"sub");
  write(L"sub\\x.txt", "data");
  fs::create_directory(folder_ / L"\u00FC");
  write(L"\u00FC\\\u65E5.bin", "data");
  struct Case {
    std::vector<std::wstring> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{L"*.txt"}, 0, compressing({L"A.txt", L"b.txt", L"C.TXT", L"\u00E4.txt"})},
      {{L"*.TXT"}, 0, compressing({L"A.txt", L"b.txt", L"C.TXT", L"\u00E4.txt"})},
      {{L"sub/?.txt", L"\u00FC\\*"}, 0, compressing({L"sub/x.txt", L"\u00FC\\\u65E5.bin"})},
      {{L"--", L"*.bin"}, 0, compressing({L"data.bin"})},
      {{L".\\-*"}, 0, compressing({L".\\-l0"})},
      {{L"*.none", L"data.bin"},
       2,
       compressing({L"*.none"}) + "No such file or directory: *.none\r\n"},
      {{L"nowhere\\*"},
       2,
       compressing({L"nowhere\\*"}) + "No such file or directory: nowhere\\*\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf8(c.args.back()));
    std::vector<std::wstring> args{L"-a", L"compress", L"-o"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult result = run(args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, c.err);
  }

  // Options are words like any other: "-*" matches the file "-l0", which is
  // then read as the option setting level 0.
  const RunResult result = run({L"-a", L"compress", L"-o", L"-*", L"data.bin"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, packed("data", 0));
}

// One text of the program's version information, or "" when it has none.
std::string versionText(const std::vector<char>& info, const std::wstring& name) {
  void* text = nullptr;
  UINT length = 0;
  const std::wstring path = L"\\StringFileInfo\\040904B0\\" + name;
  if (::VerQueryValueW(info.data(), path.c_str(), &text, &length) == 0 || length == 0) {
    return "";
  }
  // The length counts the closing null.
  return utf8(std::wstring(static_cast<const wchar_t*>(text), length - 1));
}

// Explorer's properties of torvatool.exe show its version information, from
// the project's version and description.
TEST(WindowsProgramTest, CarriesVersionInformation) {
  const std::wstring program = (programFolder() / L"torvatool.exe").wstring();
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(program.c_str(), &ignored);
  ASSERT_NE(size, 0U);
  std::vector<char> info(size);
  ASSERT_NE(::GetFileVersionInfoW(program.c_str(), 0, size, info.data()), 0);

  void* fixed_data = nullptr;
  UINT fixed_length = 0;
  ASSERT_NE(::VerQueryValueW(info.data(), L"\\", &fixed_data, &fixed_length), 0);
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(fixed_data);
  EXPECT_EQ(std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                std::to_string(HIWORD(fixed->dwFileVersionLS)),
            TORVATOOL_VERSION);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  EXPECT_EQ(versionText(info, L"FileVersion"), TORVATOOL_VERSION);
  EXPECT_EQ(versionText(info, L"ProductVersion"), TORVATOOL_VERSION);
  EXPECT_EQ(versionText(info, L"ProductName"), "torvatool");
  EXPECT_EQ(versionText(info, L"OriginalFilename"), "torvatool.exe");
  EXPECT_EQ(versionText(info, L"FileDescription"), TORVATOOL_DESCRIPTION);
  EXPECT_THAT(versionText(info, L"LegalCopyright"), ::testing::HasSubstr("MIT License"));
}

// The manifest declares UTF-8 as the code page and long paths.
TEST(WindowsProgramTest, CarriesItsManifest) {
  const std::wstring program = (programFolder() / L"torvatool.exe").wstring();
  const HMODULE image = ::LoadLibraryExW(program.c_str(), nullptr,
                                         LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(image, nullptr);
  // The program's manifest is resource 1 of type 24 (RT_MANIFEST).
  const HRSRC found = ::FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr);
  const std::string manifest(static_cast<const char*>(::LockResource(::LoadResource(image, found))),
                             ::SizeofResource(image, found));
  ::FreeLibrary(image);
  EXPECT_THAT(manifest, ::testing::HasSubstr(">UTF-8</activeCodePage>"));
  EXPECT_THAT(manifest, ::testing::HasSubstr(">true</longPathAware>"));
}

// Started without standard streams, the run still works, and its messages
// reach no file it opens.
TEST_F(WindowsCliTest, RunsWithoutStandardStreams) {
  write(L"data.bin", "data");
  const PROCESS_INFORMATION process = start({L"-a", L"compress", L"data.bin"}, false);
  ASSERT_NE(process.hProcess, nullptr);
  EXPECT_EQ(finish(process), 0);
  EXPECT_EQ(read(L"torva_data.bin"), packed("data", 9));
}

// Text of at least `size` bytes that takes level 9 a while.
std::string longText(std::size_t size) {
  std::string data;
  for (int i = 0; data.size() < size; ++i) {
    data += "line " + std::to_string(i * 7919 % 100003) + " of a long run\n";
  }
  return data;
}

// However the process ends, no temporary stays behind: Windows removes it
// with the process.  Whenever the end comes, the output is either the empty
// placeholder or the complete result.
TEST_F(WindowsCliTest, AForcedEndLeavesNoTemporary) {
  const std::string data = longText(std::size_t{16} << 20);
  write(L"data.bin", data);
  const PROCESS_INFORMATION process = start({L"-a", L"compress", L"-l", L"9", L"data.bin"});
  ASSERT_NE(process.hProcess, nullptr);
  // Ended while its temporary is there (three names in the folder), or
  // after five seconds whatever it is doing.
  for (int polls = 0; polls < 500 && listing().size() < 3; ++polls) {
    ::Sleep(10);
  }
  ::TerminateProcess(process.hProcess, 9);
  finish(process);
  const std::set<std::string> names = listing();
  EXPECT_TRUE(names == (std::set<std::string>{"data.bin"}) ||
              names == (std::set<std::string>{"data.bin", "torva_data.bin"}))
      << ::testing::PrintToString(names);
  if (names.contains("torva_data.bin")) {
    const std::string output = read(L"torva_data.bin");
    EXPECT_TRUE(output.empty() || output == packed(data, 9));
  }
}

// Ctrl+C ends the run with the status of an interrupted program, never 0;
// the temporary goes with the process and the placeholder stays.  The
// program runs in a console of its own, which this test joins to press
// Ctrl+C there, ignoring the event itself meanwhile.  (Wine delivers Ctrl+C
// this way but neither Ctrl+Break nor closing the console; the program
// handles those three alike.)
TEST_F(WindowsCliTest, AnInterruptEndsWithTheInterruptStatus) {
  write(L"data.bin", longText(std::size_t{64} << 20));
  const PROCESS_INFORMATION process =
      start({L"-a", L"compress", L"-l", L"9", L"data.bin"}, true, CREATE_NEW_CONSOLE);
  ASSERT_NE(process.hProcess, nullptr);
  // The temporary is there: three names in the folder.
  for (int polls = 0; polls < 1000 && listing().size() < 3; ++polls) {
    ::Sleep(10);
  }
  ::FreeConsole();
  const bool sent = ::AttachConsole(process.dwProcessId) != 0 &&
                    ::SetConsoleCtrlHandler(nullptr, TRUE) != 0 &&
                    ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0;
  if (!sent) {
    ::TerminateProcess(process.hProcess, 9);
  }
  EXPECT_EQ(static_cast<DWORD>(finish(process)), STATUS_CONTROL_C_EXIT);
  ::SetConsoleCtrlHandler(nullptr, FALSE);
  ::FreeConsole();
  ::AttachConsole(ATTACH_PARENT_PROCESS);
  ASSERT_TRUE(sent) << "Ctrl+C could not be sent";
  EXPECT_EQ(listing(), (std::set<std::string>{"data.bin", "torva_data.bin"}));
  EXPECT_EQ(read(L"torva_data.bin"), "");
  // The console's host ends a moment after the last process leaves it, and
  // holds the folder as its current one until then.
  std::error_code busy;
  for (int polls = 0; polls < 500 && (fs::remove_all(folder_, busy), busy); ++polls) {
    ::Sleep(10);
  }
}

}  // namespace
