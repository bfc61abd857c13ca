// End-to-end runs of the built torvatool under what a hostile user or a
// hostile system does to it: signals mid-run, a full disk, closed standard
// descriptors, an address-space limit, files that change size, replacing
// good outputs with bad results, and a terminal on standard error.
#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "qorlib/testing/bytes.h"
#include "torvatool/testing/exec_tool.h"
#include "torvatool/testing/packed.h"
#include "torvatool/testing/sanitizer.h"
#include "torvatool/testing/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
using torvatool::testing::kUnderSanitizer;
using torvatool::testing::packed;

// Bytes that deflate cannot shrink, as text.
std::string noise(std::size_t size) {
  const qorlib::testing::Bytes bytes = qorlib::testing::noise(size);
  return {bytes.begin(), bytes.end()};
}

// How a child is set up before it runs the tool.
struct ChildSetup {
  std::optional<rlim_t> address_space;  // RLIMIT_AS, bytes
  std::optional<rlim_t> file_size;      // RLIMIT_FSIZE, bytes
  bool close_standard_output = false;
  bool close_standard_error = false;
  int terminal = -1;  // a terminal for standard error, if any
};

struct Outcome {
  int status = -1;  // the exit status, or -1 when a signal ended the run
  int signal = 0;   // the signal that ended it
  std::string err;
};

// What a run showed on a terminal as its standard error.
struct TerminalRun {
  Outcome outcome;
  std::string shown;
};

// Feeds a run that unpacks 3 MiB of noise, stored, from a named pipe: the
// run gets the header and the first `held_at` bytes of the payload, and
// blocks on the pipe there, with part of its result written, until
// sendRest().
class PipeFeeder {
 public:
  PipeFeeder(const fs::path& path, std::size_t held_at)
      : path_(path), data_(noise(3 << 20)), container_(packed(data_, 0)), held_at_(held_at) {
    EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0);
  }
  ~PipeFeeder() { closeWriter(); }
  PipeFeeder(const PipeFeeder&) = delete;
  PipeFeeder& operator=(const PipeFeeder&) = delete;

  // What the container holds.
  const std::string& data() const { return data_; }

  // Opens the pipe, which waits for the run to open it too, and sends what
  // comes before the hold.
  void sendToTheHold() {
    fd_ = ::open(path_.c_str(), O_WRONLY);
    send(container_.substr(0, 16 + held_at_));
  }
  void sendRest() {
    send(container_.substr(16 + held_at_));
    closeWriter();
  }

 private:
  void send(const std::string& bytes) const {
    EXPECT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void closeWriter() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

  fs::path path_;
  std::string data_;
  std::string container_;
  std::size_t held_at_;
  int fd_ = -1;
};

class HostileRunTest : public torvatool::testing::ScratchFolderTest {
 protected:
  // Starts torvatool with `args` in the scratch folder; standard output and
  // error go to files beside it.
  pid_t start(const std::vector<std::string>& args, const ChildSetup& setup = {}) const {
    const pid_t child = ::fork();
    if (child == 0) {
      execInChild(args, setup);
    }
    return child;
  }

  Outcome finish(pid_t child) const {
    int wait_status = 0;
    ::waitpid(child, &wait_status, 0);
    Outcome outcome;
    if (WIFEXITED(wait_status)) {
      outcome.status = WEXITSTATUS(wait_status);
    } else if (WIFSIGNALED(wait_status)) {
      outcome.signal = WTERMSIG(wait_status);
    }
    outcome.err = readFile(root_ / "stderr");
    return outcome;
  }

  Outcome run(const std::vector<std::string>& args, const ChildSetup& setup = {}) const {
    return finish(start(args, setup));
  }

  // Starts torvatool unpacking the named pipe "pipe" that `feeder` writes,
  // with `more_args` after the pipe's name, and sends it what comes before
  // the hold.
  pid_t startOnPipe(PipeFeeder& feeder, const std::vector<std::string>& more_args,
                    const ChildSetup& setup = {}) const {
    std::vector<std::string> args{"-a", "decompress", "pipe"};
    args.insert(args.end(), more_args.begin(), more_args.end());
    const pid_t child = start(args, setup);
    if (setup.terminal >= 0) {
      ::close(setup.terminal);  // the child has its own copy
    }
    feeder.sendToTheHold();
    return child;
  }

  // Runs torvatool unpacking the named pipe "pipe" that `feeder` writes,
  // with `more_args` after it and standard error on a terminal.  The rest of
  // the pipe comes after more than a second, so the run takes that long.
  TerminalRun runOnTerminal(PipeFeeder& feeder, const std::vector<std::string>& more_args) const {
    TerminalRun run;
    int terminal = -1;
    int follower = -1;
    if (::openpty(&terminal, &follower, nullptr, nullptr, nullptr) != 0) {
      ADD_FAILURE() << "no terminal";
      return run;
    }
    ChildSetup setup;
    setup.terminal = follower;
    const pid_t child = startOnPipe(feeder, more_args, setup);
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    feeder.sendRest();
    char buffer[4096];
    for (ssize_t got; (got = ::read(terminal, buffer, sizeof buffer)) > 0;) {
      run.shown.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(terminal);
    run.outcome = finish(child);
    return run;
  }

 private:
  [[noreturn]] void execInChild(const std::vector<std::string>& args,
                                const ChildSetup& setup) const {
    if (::chdir(folder_.c_str()) != 0) {
      std::_Exit(126);
    }
    ::umask(022);
    const int out = ::open((root_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open((root_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(setup.terminal >= 0 ? setup.terminal : err, STDERR_FILENO);
    if (setup.close_standard_output) {
      ::close(STDOUT_FILENO);
    }
    if (setup.close_standard_error) {
      ::close(STDERR_FILENO);
    }
    // A signal that dumps core leaves no core file among the test's files.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    if (setup.address_space) {
      const rlimit limit{*setup.address_space, *setup.address_space};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    if (setup.file_size) {
      // SIGXFSZ keeps its default action here: the tool itself must turn it
      // into the write failure it is.
      const rlimit limit{*setup.file_size, *setup.file_size};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    torvatool::testing::execTool(TORVATOOL_BINARY, args);
  }
};

// ---- Replacing with --force --------------------------------------------------

// An existing output stays as it was unless a complete new result replaces
// it; without --force a failed or skipped path leaves its empty output.
TEST_F(HostileRunTest, OnlyACompleteResultReplacesAnOutput) {
  const std::string good = packed("good data", 9);
  std::string damaged = good;
  damaged[20] = static_cast<char>(damaged[20] ^ 0x55);
  struct Case {
    const char* name;
    std::string input;
    bool force;
    int status;
    std::string output_after;  // untorva_input after the run
  };
  const Case cases[] = {
      {"not a container, forced", "plain text", true, 0, "precious"},
      {"damaged container, forced", damaged, true, 1, "precious"},
      {"good container, forced", good, true, 0, "good data"},
      {"not a container", "plain text", false, 0, ""},
      {"damaged container", damaged, false, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file("untorva_input"));
    if (c.force) {
      write("untorva_input", "precious");
    }
    write("input", c.input);
    std::vector<std::string> args{"-a", "decompress", "input"};
    if (c.force) {
      args.push_back("--force");
    }
    const Outcome outcome = run(args);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_EQ(read("untorva_input"), c.output_after);
    EXPECT_EQ(listing(), (std::set<std::string>{"input", "untorva_input"}));
  }
}

// ---- A file-size limit, as a full disk ----------------------------------------------

TEST_F(HostileRunTest, FullDiskLeavesNoPartialOutput) {
  const std::string data = noise(1 << 20);
  write("data.bin", data);
  const std::string container = packed(data, 0);
  const rlim_t limit = rlim_t{64} << 10;
  for (const bool force : {false, true}) {
    SCOPED_TRACE(force ? "replacing" : "new output");
    fs::remove(file("torva_data.bin"));
    std::vector<std::string> args{"-a", "compress", "-l", "0", "data.bin"};
    if (force) {
      write("torva_data.bin", "old output");
      args.push_back("-f");
    }
    ChildSetup setup;
    setup.file_size = limit;
    const Outcome outcome = run(args, setup);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_THAT(outcome.err, StartsWith("Compressing data.bin\nqorlib.io.IOError@"));
    EXPECT_THAT(outcome.err, EndsWith(": Wrote " + std::to_string(limit) + " instead of " +
                                      std::to_string(container.size()) +
                                      " objects of type void to file `.\\torva_data.bin' (File "
                                      "too large)\n"));
    EXPECT_EQ(read("torva_data.bin"), force ? "old output" : "");
    EXPECT_EQ(listing(), (std::set<std::string>{"data.bin", "torva_data.bin"}));
  }
}

// With --stdout, a scratch file that finds no room (here the file-size
// limit) is a failed write of the whole result, and nothing of it reaches
// standard output.
TEST_F(HostileRunTest, StdoutWithoutRoomForTheResultWritesNothing) {
  const std::string data = noise(5 << 20);
  write("data.bin", data);
  ChildSetup setup;
  setup.file_size = rlim_t{1} << 20;
  const Outcome outcome = run({"-a", "compress", "-l", "0", "-o", "data.bin"}, setup);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_THAT(outcome.err, StartsWith("Compressing data.bin\nqorlib.io.IOError@"));
  EXPECT_THAT(outcome.err,
              EndsWith(": Wrote 0 instead of " + std::to_string(packed(data, 0).size()) +
                       " objects of type void to file `' (File too large)\n"));
  EXPECT_TRUE(readFile(root_ / "stdout").empty());
}

// ---- Signals -------------------------------------------------------------------

// Waits until `pid` holds an unnamed or hidden file of `folder` open: its
// output's temporary.
bool waitForTemporary(pid_t pid, const fs::path& folder) {
  const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (int tries = 0; tries < 2000; ++tries) {
    std::error_code ignored;
    for (const fs::directory_entry& entry : fs::directory_iterator(fds, ignored)) {
      const std::string target = fs::read_symlink(entry.path(), ignored).string();
      if (target.starts_with(folder.string() + "/") &&
          (target.ends_with(" (deleted)") || target.find("/.torvatool-") != std::string::npos)) {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST_F(HostileRunTest, SignalRemovesTheTemporaryAndEndsTheRunByThatSignal) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGXCPU}) {
    for (const bool force : {false, true}) {
      SCOPED_TRACE(std::string(strsignal(signal_number)) + (force ? ", replacing" : ""));
      for (const std::string& name : listing()) {
        fs::remove(file(name));
      }
      if (force) {
        write("untorva_pipe", "old output");
      }
      PipeFeeder feeder(file("pipe"), 3 << 19);
      std::vector<std::string> more_args;
      if (force) {
        more_args.push_back("-f");
      }
      const pid_t child = startOnPipe(feeder, more_args);
      ASSERT_TRUE(waitForTemporary(child, fs::canonical(folder_)));
      ::kill(child, signal_number);
      const Outcome outcome = finish(child);
      EXPECT_EQ(outcome.signal, signal_number);
      EXPECT_EQ(read("untorva_pipe"), force ? "old output" : "");
      EXPECT_EQ(listing(), (std::set<std::string>{"pipe", "untorva_pipe"}));
    }
  }
}

// ---- Another file at the output's name -------------------------------------------

// Without --force, a file that takes the output's name while the run goes
// on stays untouched, and the run stops as if that file had been there from
// the start.  With the claim simply gone, nothing is replaced and the
// result takes the name.
TEST_F(HostileRunTest, FileThatTakesTheOutputNameMidRunStaysUntouched) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& output)> take;
    int status;
  };
  const Case cases[] = {
      {"another file",
       [](const fs::path& output) {
         fs::remove(output);
         writeFile(output, "other");
       },
       1},
      {"another empty file",
       [](const fs::path& output) {
         fs::remove(output);
         writeFile(output, "");
       },
       1},
      {"written into the claim",
       [](const fs::path& output) {
         std::ofstream(output, std::ios::binary | std::ios::app) << "other";
       },
       1},
      {"a link",
       [](const fs::path& output) {
         fs::remove(output);
         fs::create_symlink("elsewhere", output);
       },
       1},
      {"a folder",
       [](const fs::path& output) {
         fs::remove(output);
         fs::create_directory(output);
       },
       1},
      {"nothing", [](const fs::path& output) { fs::remove(output); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& name : listing()) {
      fs::remove_all(file(name));
    }
    PipeFeeder feeder(file("pipe"), 3 << 19);
    const pid_t child = startOnPipe(feeder, {});
    ASSERT_TRUE(waitForTemporary(child, fs::canonical(folder_)));
    c.take(file("untorva_pipe"));
    const std::optional<fs::path> link_target =
        fs::is_symlink(file("untorva_pipe"))
            ? std::optional<fs::path>(fs::read_symlink(file("untorva_pipe")))
            : std::nullopt;
    const bool is_folder = fs::is_directory(file("untorva_pipe"));
    const std::string before = is_folder ? "" : read("untorva_pipe");
    feeder.sendRest();
    const Outcome outcome = finish(child);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_EQ(listing(), (std::set<std::string>{"pipe", "untorva_pipe"}));
    if (c.status == 0) {
      EXPECT_TRUE(read("untorva_pipe") == feeder.data());
      continue;
    }
    EXPECT_THAT(outcome.err, EndsWith("\nFile .\\untorva_pipe exists in filesystem, aborting. "
                                      "(use --force to overwrite)\n"));
    if (link_target) {
      EXPECT_EQ(fs::read_symlink(file("untorva_pipe")), *link_target);
    } else if (is_folder) {
      EXPECT_TRUE(fs::is_empty(file("untorva_pipe")));
    } else {
      EXPECT_EQ(read("untorva_pipe"), before);
    }
  }
}

// ---- Standard descriptors --------------------------------------------------------

TEST_F(HostileRunTest, ClosedStandardDescriptorsAreTakenByTheNullDevice) {
  PipeFeeder feeder(file("pipe"), 3 << 19);
  ChildSetup setup;
  setup.close_standard_output = true;
  setup.close_standard_error = true;
  const pid_t child = startOnPipe(feeder, {}, setup);
  ASSERT_TRUE(waitForTemporary(child, fs::canonical(folder_)));
  const std::string fds = "/proc/" + std::to_string(child) + "/fd/";
  EXPECT_EQ(fs::read_symlink(fds + "1"), "/dev/null");
  EXPECT_EQ(fs::read_symlink(fds + "2"), "/dev/null");
  feeder.sendRest();
  const Outcome outcome = finish(child);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(read("untorva_pipe"), feeder.data());
}

// With standard output closed, --stdout has nowhere to write: the write
// fails as on the closed descriptor.  A result larger than the stream's
// buffer fails as it is written, and is reported so; a smaller one fails
// when the stream is flushed at the end.
TEST_F(HostileRunTest, StdoutClosedAtStartIsAFailedWrite) {
  const std::size_t sizes[] = {1000, std::size_t{5} << 20};
  for (const std::size_t size : sizes) {
    SCOPED_TRACE(size);
    write("data", noise(size));
    const std::size_t container_size = packed(noise(size), 0).size();
    ChildSetup setup;
    setup.close_standard_output = true;
    const Outcome outcome = run({"-a", "compress", "-l", "0", "-o", "data"}, setup);
    EXPECT_EQ(outcome.status, 1);
    const std::string write_report =
        size < BUFSIZ
            ? ""
            : "qorlib.io.IOError@.*: Wrote 0 instead of " + std::to_string(container_size) +
                  " objects of type void to file `' \\(Bad file descriptor\\)\n";
    EXPECT_THAT(outcome.err, MatchesRegex("Compressing data\n" + write_report +
                                          "Failed to flush stdout: Bad file descriptor\n"));
    EXPECT_EQ(listing(), (std::set<std::string>{"data"}));
  }
}

// ---- Permissions --------------------------------------------------------------

// The output takes its input's read and write bits only: an executable
// input does not make an executable container.
TEST_F(HostileRunTest, ExecutableInputGivesAPlainOutput) {
  write("tool.sh", "#!/bin/sh\necho hello\n");
  fs::permissions(file("tool.sh"), fs::perms(0755));
  const Outcome outcome = run({"-a", "compress", "tool.sh"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(fs::status(file("torva_tool.sh")).permissions(), fs::perms(0644));
}

// ---- Memory --------------------------------------------------------------------

// The whole process runs in 16 MiB of address space, whatever the size of
// the data and the level: memory that is reserved counts, not only memory
// that is touched.
TEST_F(HostileRunTest, PackingAndUnpackingFitIn16MiBOfAddressSpace) {
  if (kUnderSanitizer) {
    GTEST_SKIP() << "the sanitizer reserves terabytes of address space";
  }
  ChildSetup setup;
  setup.address_space = 16 << 20;
  // 48 MiB of zeros, sparse on disk.
  std::ofstream(file("zeros")).close();
  fs::resize_file(file("zeros"), 48 << 20);
  for (const char* level : {"0", "1", "9"}) {
    SCOPED_TRACE(std::string("level ") + level);
    Outcome outcome = run({"-a", "compress", "-f", "-l", level, "zeros"}, setup);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    outcome = run({"-a", "decompress", "-f", "torva_zeros"}, setup);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(fs::file_size(file("untorva_torva_zeros")), 48u << 20);
  }
  // A header's sizes are only claims: payloads that end long before the
  // 4294967295 bytes their header claims unpack with zeros in place of the
  // missing bytes, and neither the claims nor those zeros take memory.
  const std::string claims = packed("", 9).substr(0, 8) + std::string(8, '\xff');
  write("claims", claims);
  write("cut", claims + packed(noise(1000), 9).substr(16, 24));
  for (const char* name : {"claims", "cut"}) {
    for (const char* to_stdout : {"-o", "-f"}) {
      SCOPED_TRACE(std::string(name) + " " + to_stdout);
      const Outcome outcome = run({"-a", "decompress", to_stdout, name}, setup);
      EXPECT_EQ(outcome.status, 1);
      EXPECT_THAT(outcome.err, EndsWith(": data error\n"));
    }
  }
}

// With --stdout a result waits in a scratch file beyond a few MiB, so the
// whole process stays within 24 MiB of address space whatever the result's
// size: a container of 24 MiB of noise, and 64 MiB of zeros unpacked.
TEST_F(HostileRunTest, StdoutFitsIn24MiBOfAddressSpace) {
  if (kUnderSanitizer) {
    GTEST_SKIP() << "the sanitizer reserves terabytes of address space";
  }
  ChildSetup setup;
  setup.address_space = 24 << 20;
  const std::string data = noise(24 << 20);
  write("noise", data);
  Outcome outcome = run({"-a", "compress", "-l", "0", "-o", "noise"}, setup);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_TRUE(readFile(root_ / "stdout") == packed(data, 0));

  std::ofstream(file("zeros")).close();
  fs::resize_file(file("zeros"), 64 << 20);
  outcome = run({"-a", "compress", "-l", "1", "zeros"}, setup);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  outcome = run({"-a", "decompress", "-o", "torva_zeros"}, setup);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_TRUE(readFile(root_ / "stdout") == std::string(64 << 20, '\0'));
}

// ---- What was read is what is packed ------------------------------------------------

// A file whose stated size is larger than what it holds (as in /sys) is
// packed as it reads, never padded.
TEST_F(HostileRunTest, PacksTheBytesAFileHoldsNotItsStatedSize) {
  const fs::path candidates[] = {"/sys/kernel/mm/transparent_hugepage/enabled",
                                 "/sys/devices/system/cpu/online", "/sys/kernel/profiling"};
  for (const fs::path& path : candidates) {
    std::error_code error;
    const std::uintmax_t stated = fs::file_size(path, error);
    const std::string held = readFile(path);
    if (error || held.empty() || stated <= held.size()) {
      continue;
    }
    const Outcome outcome = run({"-a", "compress", "-p", folder_.string() + "/", path.string()});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(read(path.filename().string()), packed(held, 9));
    return;
  }
  GTEST_SKIP() << "no file here states a size larger than what it holds";
}

// ---- Progress on a terminal ----------------------------------------------------------

// The lines written to a terminal, with every progress line drawn there (from
// its start, which clears the line, to the next clearing) taken out, and the
// terminal's "\r\n" for each "\n" turned back.
std::string withoutProgressLines(const std::string& shown) {
  const std::string clearing = "\r\x1b[K";
  std::string written;
  std::size_t at = 0;
  while (at < shown.size()) {
    if (shown.compare(at, clearing.size(), clearing) != 0) {
      written += shown[at++];
      continue;
    }
    // A clearing, then whatever was drawn up to each next clearing.
    at += clearing.size();
    for (std::size_t end = shown.find_first_of("\r\n", at);
         end != std::string::npos && shown.compare(end, clearing.size(), clearing) == 0;
         end = shown.find_first_of("\r\n", at)) {
      at = end + clearing.size();
    }
  }
  std::string lines;
  for (std::size_t i = 0; i < written.size(); ++i) {
    if (written.compare(i, 2, "\r\n") != 0) {
      lines += written[i];
    }
  }
  return lines;
}

// On a terminal, a file that takes more than a second shows a progress line
// that is erased again, so the lines the tool writes read as without it.
TEST_F(HostileRunTest, ProgressLineOnATerminalIsErasedWhenTheFileIsDone) {
  PipeFeeder feeder(file("pipe"), 1 << 20);
  const TerminalRun run = runOnTerminal(feeder, {});
  EXPECT_EQ(run.outcome.status, 0);
  EXPECT_EQ(read("untorva_pipe"), feeder.data());
  // The terminal turns "\n" into "\r\n".
  EXPECT_THAT(run.shown, StartsWith("Decompressing pipe\r\n\r\033[K"));
  EXPECT_THAT(run.shown, HasSubstr("% "));
  EXPECT_THAT(run.shown, HasSubstr(" MB/s "));
  EXPECT_THAT(run.shown, EndsWith(" left\r\033[K"));
  EXPECT_EQ(withoutProgressLines(run.shown), "Decompressing pipe\n");
}

// A run of several files shows one line for the whole run, which only ever
// sits below the lines the tool writes and is erased when the run stops:
// without it, the terminal shows what a file would hold.
TEST_F(HostileRunTest, RunLineOnATerminalStaysBelowTheLinesWritten) {
  write("a", packed(noise(300'000), 1));
  write("junk", "not a container");
  write("b", packed(noise(200'000), 6));
  write("c", packed("never reached", 9));
  const std::vector<std::string> more_args{"--force", "a", "junk", "b", "missing", "c"};
  std::string expected;
  {
    PipeFeeder feeder(file("pipe"), 1 << 20);
    const pid_t child = startOnPipe(feeder, more_args);
    feeder.sendRest();
    const Outcome outcome = finish(child);
    EXPECT_EQ(outcome.status, 2);
    expected = outcome.err;
  }
  fs::remove(file("pipe"));
  PipeFeeder feeder(file("pipe"), 1 << 20);
  const TerminalRun run = runOnTerminal(feeder, more_args);
  EXPECT_EQ(run.outcome.status, 2);
  EXPECT_THAT(run.shown, HasSubstr(" of 6 files  "));
  EXPECT_THAT(run.shown, HasSubstr(" MB/s "));
  EXPECT_EQ(withoutProgressLines(run.shown), expected);
  EXPECT_THAT(expected, EndsWith("No such file or directory: missing\n"));
}

}  // namespace
