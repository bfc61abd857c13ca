// End-to-end cases: each runs the built torvatool in a fresh scratch folder
// and checks its exit status, standard output and standard error.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "torvatool/testing/exec_tool.h"
#include "torvatool/testing/help_text.h"
#include "torvatool/testing/packed.h"
#include "torvatool/testing/run_result.h"
#include "torvatool/testing/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::StartsWith;
using torvatool::testing::packed;
using torvatool::testing::RunResult;

// Some compressible text followed by bytes of every value.
std::string sampleData(std::size_t repeats) {
  std::string data;
  for (std::size_t i = 0; i < repeats; ++i) {
    data += "line " + std::to_string(i) + " of some sample text\r\n";
  }
  for (int value = 0; value < 256; ++value) {
    data += static_cast<char>(value);
  }
  return data;
}

class CliTest : public torvatool::testing::ScratchFolderTest {
 protected:
  // Runs torvatool, typed as "torvatool", with `args` inside the scratch
  // folder.  Standard output goes to `stdout_path` when one is given.
  RunResult run(const std::vector<std::string>& args,
                const std::optional<std::string>& stdout_path = std::nullopt) const {
    const fs::path out_path = stdout_path ? fs::path(*stdout_path) : root_ / "stdout";
    RunResult result =
        spawn(args, [&] { return ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644); });
    result.out = stdout_path ? std::string() : readFile(out_path);
    return result;
  }

  // Runs torvatool with its standard output on the open descriptor `out_fd`.
  RunResult runWithStdout(const std::vector<std::string>& args, int out_fd) const {
    return spawn(args, [out_fd] { return out_fd; });
  }

 private:
  // Runs the program in a child whose standard output is what `open_stdout`
  // gives there; fills in everything but `out`.
  RunResult spawn(const std::vector<std::string>& args,
                  const std::function<int()>& open_stdout) const {
    const fs::path err_path = root_ / "stderr";
    const pid_t child = ::fork();
    if (child == 0) {
      execInChild(args, open_stdout(), err_path);
    }
    int wait_status = 0;
    ::waitpid(child, &wait_status, 0);
    RunResult result;
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    result.err = readFile(err_path);
    return result;
  }

  [[noreturn]] void execInChild(const std::vector<std::string>& args, int out,
                                const fs::path& err_path) const {
    if (::chdir(folder_.c_str()) != 0) {
      std::_Exit(126);
    }
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    torvatool::testing::execTool(TORVATOOL_BINARY, args);
  }
};

const std::string kUsage(torvatool::testing::kUsageLine);
const std::string kHelp = kUsage + std::string(torvatool::testing::kOptionLines);

struct CommandLineCase {
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
};

TEST_F(CliTest, CommandLineWithoutFiles) {
  const CommandLineCase cases[] = {
      {{}, 1, kUsage, ""},
      {{"-h"}, 1, kUsage, ""},
      {{"-a", "compress", "-h"}, 1, kHelp, ""},
      {{"--help", "-a", "decompress"}, 1, kHelp, ""},
      {{"-a", "Compress"}, 1, kUsage, ""},
      {{"-a", "compress", "-x"}, 1, kUsage, ""},
      {{"-a", "compress", "-l", "10"},
       1,
       "",
       "Invalid compression level '10'. Must be between 0 and 9.\n"},
      {{"-a", "compress", "-l", "10", "-h"}, 1, kHelp, ""},
      {{"-a", "compress", "--level", "-1"},
       1,
       "",
       "Invalid compression level '-1'. Must be between 0 and 9.\n"},
      {{"-a", "compress"}, 0, "", ""},
      {{"-a", "decompress", "-o", "-f", "-p", "x_"}, 0, "", ""},
  };
  for (const CommandLineCase& c : cases) {
    const RunResult result = run(c.args);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
}

TEST_F(CliTest, FailedFlushOfStandardOutput) {
  // The help is lost on a full device; the run says so and fails.
  RunResult result = run({"-a", "compress", "-h"}, "/dev/full");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Failed to flush stdout: No space left on device\n");

  // A status other than 0 stays as it is.
  write("data.bin", "abc");
  result = run({"-a", "compress", "data.bin", "missing", "-o"}, "/dev/full");
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err,
            "Compressing data.bin\nCompressing missing\nNo such file or directory: missing\n"
            "Failed to flush stdout: No space left on device\n");
}

TEST_F(CliTest, FailedWriteToStandardOutputIsReportedThenFlushFails) {
  // Larger than the stream's buffer, so the write itself fails.
  write("data.bin", sampleData(4000));
  const std::size_t expected_size = packed(sampleData(4000), 1).size();
  const RunResult result = run({"-a", "compress", "-l", "1", "-o", "data.bin"}, "/dev/full");
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, StartsWith("Compressing data.bin\nqorlib.io.IOError@"));
  EXPECT_THAT(result.err, EndsWith(" instead of " + std::to_string(expected_size) +
                                   " objects of type void to file `' (No space left on device)\n"
                                   "Failed to flush stdout: No space left on device\n"));
}

TEST_F(CliTest, ClosedPipeOnStandardOutputIsAnErrorNotASignal) {
  write("data.bin", sampleData(4000));
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  ::close(pipe_ends[0]);
  const RunResult result = runWithStdout({"-a", "compress", "-o", "data.bin"}, pipe_ends[1]);
  ::close(pipe_ends[1]);
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, StartsWith("Compressing data.bin\nqorlib.io.IOError@"));
  EXPECT_THAT(result.err, EndsWith(" (Broken pipe)\nFailed to flush stdout: Broken pipe\n"));
}

TEST_F(CliTest, RoundTripAtEveryLevelIsExact) {
  const std::string data = sampleData(3000);
  for (const int level : {0, 1, 6, 9}) {
    SCOPED_TRACE(level);
    write("data.bin", data);
    RunResult result = run({"-a", "compress", "-f", "-l", std::to_string(level), "data.bin"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Compressing data.bin\n");
    EXPECT_EQ(read("torva_data.bin"), packed(data, level));

    result = run({"--action=decompress", "--force", "torva_data.bin"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "Decompressing torva_data.bin\n");
    EXPECT_EQ(read("untorva_torva_data.bin"), data);
  }
}

TEST_F(CliTest, MissingInputStopsTheRunWithStatus2) {
  write("a.bin", "first");
  write("c.bin", "third");
  const RunResult result = run({"-a", "compress", "a.bin", "missing.bin", "c.bin"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err,
            "Compressing a.bin\nCompressing missing.bin\n"
            "No such file or directory: missing.bin\n");
  EXPECT_EQ(read("torva_a.bin"), packed("first", 9));
  EXPECT_FALSE(fs::exists(file("torva_c.bin")));
}

TEST_F(CliTest, ExistingOutputIsKeptWithoutForceAndReplacedWithIt) {
  write("data.bin", "new data");
  write("torva_data.bin", "precious");
  RunResult result = run({"-a", "compress", "data.bin"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "Compressing data.bin\nFile .\\torva_data.bin exists in filesystem, aborting. (use "
            "--force to overwrite)\n");
  EXPECT_EQ(read("torva_data.bin"), "precious");

  result = run({"-a", "compress", "--force", "data.bin"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read("torva_data.bin"), packed("new data", 9));
}

TEST_F(CliTest, NonContainerIsSkippedWhenUnpacking) {
  write("one", packed("first", 9));
  write("two", "not a container at all");
  write("three", packed("third", 9));
  const std::vector<std::string> args{"-a", "decompress", "one", "two", "three"};
  RunResult result = run(args);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err,
            "Decompressing one\nDecompressing two\nSkipping, not a TORVA file.\n"
            "Decompressing three\n");
  EXPECT_EQ(read("untorva_one"), "first");
  EXPECT_EQ(read("untorva_two"), "");
  EXPECT_EQ(read("untorva_three"), "third");

  result = run(args);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "Decompressing one\nFile .\\untorva_one exists in filesystem, aborting. (use --force "
            "to overwrite)\n");

  // The skipped path's old output is kept: only a complete result replaces it.
  write("untorva_two", "precious");
  std::vector<std::string> forced = args;
  forced.push_back("--force");
  result = run(forced);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read("untorva_two"), "precious");
  EXPECT_EQ(read("untorva_three"), "third");
}

TEST_F(CliTest, StandardOutputTakesTheBytesOfEachPathInOrder) {
  write("a", "alpha");
  write("b", "beta");
  RunResult result = run({"-a", "compress", "-o", "a"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, packed("alpha", 9));
  EXPECT_EQ(result.err, "Compressing a\n");

  write("ta", packed("alpha", 9));
  write("tb", packed("beta", 9));
  result = run({"-a", "decompress", "--stdout", "ta", "a", "tb"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "alphabeta");
  EXPECT_EQ(result.err,
            "Decompressing ta\nDecompressing a\nSkipping, not a TORVA file.\nDecompressing tb\n");
  EXPECT_FALSE(fs::exists(file("untorva_ta")));
}

// A result beyond the few MiB that --stdout holds in memory waits in a
// scratch file and then reaches standard output whole (sent on in several
// pieces), in the order of the paths, also behind a small result still in
// the stream's buffer; into a file and into a pipe alike.
TEST_F(CliTest, StandardOutputTakesLargeResultsWholeAndInOrder) {
  const std::string small = sampleData(10);
  const std::string large = sampleData(300000);  // about 10 MB
  write("small", small);
  write("large", large);
  write("torva_small", packed(small, 1));
  write("torva_large", packed(large, 1));
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"-a", "decompress", "-o", "torva_small", "torva_large", "torva_small"},
       small + large + small},
      {{"-a", "decompress", "-o", "torva_large", "torva_large"}, large + large},
      {{"-a", "compress", "-l", "0", "-o", "small", "large", "small"},
       packed(small, 0) + packed(large, 0) + packed(small, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunResult result = run(c.args);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(result.out == c.out);

    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    std::string piped;
    std::thread reader([&] {
      char buffer[1 << 16];
      for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) {
        piped.append(buffer, static_cast<std::size_t>(got));
      }
    });
    result = runWithStdout(c.args, pipe_ends[1]);
    ::close(pipe_ends[1]);
    reader.join();
    ::close(pipe_ends[0]);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(piped == c.out);
  }
}

TEST_F(CliTest, OutputsGoWhereThePrefixSays) {
  fs::create_directories(file("in/out"));
  fs::create_directory(root_ / "elsewhere");
  write("in/data.bin", "data");
  // Backslashes separate directories like slashes do.
  RunResult result = run({"-a", "compress", "-p", "out\\", "in\\data.bin"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read("in/out/data.bin"), packed("data", 9));

  const std::string absolute = (root_ / "elsewhere").string() + "/";
  result = run({"-a", "compress", "-p", absolute, "in/data.bin"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(readFile(root_ / "elsewhere/data.bin"), packed("data", 9));

  // An empty prefix is the default one.
  result = run({"-a", "compress", "--prefix", "", "in/data.bin", "in/data.bin"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "Compressing in/data.bin\nCompressing in/data.bin\nFile in\\torva_data.bin exists in "
            "filesystem, aborting. (use --force to overwrite)\n");
}

TEST_F(CliTest, TheInputIsNeverOverwritten) {
  write("data.bin", "only copy");
  RunResult result = run({"-a", "compress", "--force", "-p", "./", "data.bin"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "Compressing data.bin\nFile .\\./data.bin is the input file itself, aborting.\n");
  EXPECT_EQ(read("data.bin"), "only copy");

  // A link at the output path is replaced, never written through.
  fs::create_symlink("data.bin", file("torva_data.bin"));
  result = run({"-a", "compress", "--force", "data.bin"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "Compressing data.bin\nFile .\\torva_data.bin is the input file itself, aborting.\n");
  EXPECT_EQ(read("data.bin"), "only copy");

  write("other.bin", "other");
  fs::create_symlink("data.bin", file("torva_other.bin"));
  result = run({"-a", "compress", "--force", "other.bin"});
  EXPECT_EQ(result.status, 0);
  EXPECT_FALSE(fs::is_symlink(file("torva_other.bin")));
  EXPECT_EQ(read("torva_other.bin"), packed("other", 9));
  EXPECT_EQ(read("data.bin"), "only copy");

  // A hard link to the input is the input itself; one to another file is
  // replaced by a file of its own.
  fs::create_hard_link(file("data.bin"), file("untorva_data.bin"));
  result = run({"-a", "decompress", "--force", "-p", "untorva_", "data.bin"});
  EXPECT_EQ(result.status, 1);
  write("third.bin", "third");
  fs::create_hard_link(file("data.bin"), file("torva_third.bin"));
  result = run({"-a", "compress", "--force", "third.bin"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read("torva_third.bin"), packed("third", 9));
  EXPECT_EQ(read("data.bin"), "only copy");
}

TEST_F(CliTest, OutputIsNoMoreAccessibleThanItsInput) {
  write("secret", "private");
  fs::permissions(file("secret"), fs::perms::owner_read | fs::perms::owner_write);
  const RunResult result = run({"-a", "compress", "secret"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(fs::status(file("torva_secret")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
}

// Bytes that are not UTF-8 make an ordinary path, used and shown unchanged,
// and never match an option name.
TEST_F(CliTest, PathsThatAreNotUtf8AreUsedUnchanged) {
  const std::string name = "caf\xe9\xff.bin";
  write(name, "latin-1 name");
  RunResult result = run({"-a", "compress", name});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "Compressing " + name + "\n");
  EXPECT_EQ(read("torva_" + name), packed("latin-1 name", 9));

  result = run({"-a", "compress", "\xfe\xff"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "Compressing \xfe\xff\nNo such file or directory: \xfe\xff\n");

  result = run({"-a", "compress", "--\xc3", name});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, kUsage);
}

// Paths beyond the system's limits end the run cleanly and touch nothing.
// An input path that is too long names nothing the existence test can find;
// an output name that the prefix makes too long is refused when created.
TEST_F(CliTest, OverlongPathsEndTheRunCleanly) {
  fs::create_directory(file("sub"));
  write("data.bin", "data");
  const std::string long_name(NAME_MAX + 1, 'n');
  std::string deep_path;
  while (deep_path.size() <= PATH_MAX) {
    deep_path += "sub/../";
  }
  deep_path += "data.bin";
  const std::string longest_name(NAME_MAX - 2, 'm');
  write(longest_name, "data");
  const std::set<std::string> before = listing();

  for (const std::string& path : {long_name, deep_path}) {
    const RunResult result = run({"-a", "compress", path});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "Compressing " + path + "\nNo such file or directory: " + path + "\n");
  }
  const RunResult result = run({"-a", "compress", longest_name});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, StartsWith("Compressing " + longest_name + "\nqorlib.io.IOError@"));
  EXPECT_THAT(result.err, EndsWith(": Cannot open file `.\\torva_" + longest_name +
                                   "' in mode `w' (File name too long)\n"));
  EXPECT_EQ(listing(), before);
}

// "f" followed by `i`; appended rather than built with operator+, which
// trips a false -Wrestrict in g++ 12's optimizer.
std::string numberedName(int i) {
  std::string name = "f";
  name += std::to_string(i);
  return name;
}

TEST_F(CliTest, ThousandsOfPathsInOneRun) {
  constexpr int kCount = 3000;
  std::vector<std::string> args{"-a", "compress"};
  std::string progress;
  for (int i = 0; i < kCount; ++i) {
    const std::string name = numberedName(i);
    write(name, "content of " + name);
    args.push_back(name);
    progress += "Compressing " + name + "\n";
  }
  const RunResult result = run(args);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, progress);
  for (int i = 0; i < kCount; ++i) {
    const std::string name = numberedName(i);
    ASSERT_EQ(read("torva_" + name), packed("content of " + name, 9)) << name;
  }
}

// Inputs and outputs that cannot be used, each run from the same fresh
// files: a directory, a prefix into a folder that does not exist, an empty
// file, an empty path (which names nothing at all) and /dev/null (an empty
// file, which packing refuses to read).  Every run ends with the status and
// report of its error, and what it created stays empty.  An output file is
// created beside the input, so the runs on /dev/null write to standard
// output or into the scratch folder, never into /dev.
TEST_F(CliTest, UnusableInputsAndOutputsEndTheRun) {
  const std::string here = folder_.string() + "/";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err_start;
    std::string err_end;
    std::set<std::string> created;
  };
  const Case cases[] = {
      {{"-a", "compress", "dir"},
       1,
       "Compressing dir\nqorlib.io.IOError@torva/source/torvatool/platform_posix.cpp(",
       "): Cannot open file `dir' in mode `rb' (Is a directory)\n",
       {}},
      {{"-a", "compress", "-p", "out\\", "data.bin"},
       1,
       "Compressing data.bin\nqorlib.io.IOError@",
       ": Cannot open file `.\\out\\data.bin' in mode `w' (No such file or directory)\n",
       {}},
      {{"-a", "compress", "empty"},
       1,
       "Compressing empty\nqorlib.Error@qorlib/source/qorlib/io/file.cpp(",
       "): rawRead must take a non-empty buffer\n",
       {"torva_empty"}},
      {{"-a", "compress", ""}, 2, "Compressing \nNo such file or directory: \n", "", {}},
      {{"-a", "compress", "-o", "/dev/null"},
       1,
       "Compressing /dev/null\nqorlib.Error@qorlib/source/qorlib/io/file.cpp(",
       "): rawRead must take a non-empty buffer\n",
       {}},
      {{"-a", "decompress", "-o", "/dev/null"},
       0,
       "Decompressing /dev/null\nSkipping, not a TORVA file.\n",
       "",
       {}},
      {{"-a", "compress", "-p", here, "/dev/null"},
       1,
       "Compressing /dev/null\nqorlib.Error@",
       "): rawRead must take a non-empty buffer\n",
       {"null"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    fs::remove_all(folder_);
    fs::create_directory(folder_);
    fs::create_directory(file("dir"));
    write("data.bin", "data");
    write("empty", "");
    const std::set<std::string> before = listing();

    const RunResult result = run(c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, StartsWith(c.err_start));
    EXPECT_THAT(result.err, EndsWith(c.err_end));
    std::set<std::string> created;
    std::ranges::set_difference(listing(), before, std::inserter(created, created.end()));
    EXPECT_EQ(created, c.created);
    for (const std::string& name : created) {
      EXPECT_EQ(read(name), "");
    }
  }
}

// A pipe holding `bytes`, its writing end closed, so that a reader meets the
// end after them.  Returns the reading end, which the runs inherit.
int pipeHolding(const std::string& bytes) {
  int ends[2] = {-1, -1};
  EXPECT_EQ(::pipe(ends), 0);
  EXPECT_EQ(::write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(ends[1]);
  return ends[0];
}

TEST_F(CliTest, PipesAsInput) {
  // Packing takes the input's size first, and a pipe has none.
  int end = pipeHolding("abc");
  std::string path = "/dev/fd/" + std::to_string(end);
  RunResult result = run({"-a", "compress", "-p", folder_.string() + "/", path});
  ::close(end);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Compressing " + path +
                            "\nqorlib.torva.TORVAException@qorlib\\source\\qorlib\\torva(11): "
                            "File too large\n");
  EXPECT_EQ(listing(), std::set<std::string>{std::to_string(end)});

  // Unpacking reads a pipe as it reads a file.
  end = pipeHolding(packed("through a pipe", 9));
  path = "/dev/fd/" + std::to_string(end);
  result = run({"-a", "decompress", "-o", path});
  ::close(end);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "through a pipe");
  EXPECT_EQ(result.err, "Decompressing " + path + "\n");
}

}  // namespace
