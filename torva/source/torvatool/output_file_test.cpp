// Outputs at the platform layer: the name is claimed without ever opening an
// existing file, and a result appears under it only when committed, also
// when the temporary has a name and a signal ends the process.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "torvatool/platform.h"
#include "torvatool/testing/committed_output.h"
#include "torvatool/testing/memory_stream.h"
#include "torvatool/testing/sanitizer.h"

namespace {

namespace fs = std::filesystem;

class OutputFileTest : public torvatool::testing::CommittedOutputTest {
 protected:
  void SetUp() override {
    CommittedOutputTest::SetUp();
    fs::permissions(file("input"), fs::perms(0640));
  }
  void TearDown() override {
    torvatool::platform::testing::useNamedTemporaries(false);
    CommittedOutputTest::TearDown();
  }
};

mode_t umaskNow() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

const std::uint8_t kResult[] = {'r', 'e', 's', 'u', 'l', 't'};

// Whatever is at the path stays as it was: the new file is made only where
// nothing is, so a file is never truncated or written through.
TEST_F(OutputFileTest, NewFileIsCreatedOnlyWhereNothingIs) {
  write("taken", "keep");
  fs::create_symlink(file("nowhere"), file("dangling"));
  fs::create_directory(file("folder"));
  for (const char* name : {"taken", "dangling", "folder"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(torvatool::platform::createNewFile(path(name), input()));
  }
  EXPECT_EQ(read("taken"), "keep");
  EXPECT_FALSE(fs::exists(file("nowhere")));

  EXPECT_TRUE(torvatool::platform::createNewFile(path("fresh"), input()));
  EXPECT_EQ(fs::file_size(file("fresh")), 0u);
  EXPECT_EQ(fs::status(file("fresh")).permissions(), fs::perms(0640 & ~umaskNow()));
}

TEST_F(OutputFileTest, ResultAppearsOnlyWhenCommitted) {
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named temporary" : "unnamed temporary");
    torvatool::platform::testing::useNamedTemporaries(named);
    fs::remove(file("out"));
    expectResultOnlyWhenCommitted(named ? 3 : 2);
  }
}

// A signal that ends the process removes a named temporary, leaves the
// claimed name empty and ends the process by that signal: each signal
// whose default action ends the process, not only the usual three.
TEST_F(OutputFileTest, SignalRemovesANamedTemporary) {
  for (const int signal_number :
       {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGXCPU, SIGALRM, SIGRTMIN + 1}) {
    SCOPED_TRACE(strsignal(signal_number));
    fs::remove(file("out"));
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      const rlimit no_core{0, 0};  // SIGQUIT and SIGXCPU would leave a core file
      ::setrlimit(RLIMIT_CORE, &no_core);
      torvatool::platform::testing::useNamedTemporaries(true);
      torvatool::platform::prepareProcess();
      auto output = torvatool::platform::createOutput(path("out"), input(), false);
      output.file->append(kResult);
      const char byte = 'r';
      (void)::write(ready[1], &byte, 1);
      for (;;) {
        ::pause();
      }
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(listing().size(), 3u);  // input, out and the temporary
    ::kill(child, signal_number);
    int wait_status = 0;
    ::waitpid(child, &wait_status, 0);
    ASSERT_TRUE(WIFSIGNALED(wait_status));
    EXPECT_EQ(WTERMSIG(wait_status), signal_number);
    EXPECT_EQ(listing(), (std::set<std::string>{"input", "out"}));
    EXPECT_EQ(read("out"), "");
  }
}

// An output whose temporary cannot be opened, here for want of descriptors,
// reports that and keeps nothing open, the claim on its name included (the
// empty file stays, as after any run cut short).
TEST_F(OutputFileTest, AnOutputThatCannotBeMadeKeepsNothingOpen) {
  if (torvatool::testing::kUnderSanitizer) {
    GTEST_SKIP() << "the sanitizer's own checks need descriptors";
  }
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named temporary" : "unnamed temporary");
    fs::remove(file("out"));
    const pid_t child = ::fork();
    if (child == 0) {
      torvatool::platform::testing::useNamedTemporaries(named);
      const qorlib::io::File source = input();
      const rlimit few{64, 64};
      ::setrlimit(RLIMIT_NOFILE, &few);
      // Every free descriptor but one is taken: the claim gets it, and the
      // temporary finds none.
      std::vector<int> taken;
      for (int fd = 0; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) {
        taken.push_back(fd);
      }
      ::close(taken.back());
      try {
        (void)torvatool::platform::createOutput(path("out"), source, false);
        ::_exit(2);
      } catch (const qorlib::io::IOError& error) {
        if (error.message() !=
            "Cannot open file `" + path("out") + "' in mode `w' (Too many open files)") {
          ::_exit(3);
        }
      }
      ::_exit(::open("/dev/null", O_RDONLY) >= 0 ? 0 : 1);
    }
    int wait_status = 0;
    ::waitpid(child, &wait_status, 0);
    ASSERT_TRUE(WIFEXITED(wait_status));
    EXPECT_EQ(WEXITSTATUS(wait_status), 0) << "1: a descriptor stayed open, 2: no failure, "
                                              "3: another message";
    EXPECT_EQ(read("out"), "");  // claimed before the temporary failed
  }
}

// Points $TMPDIR at a folder for its lifetime.
class TemporaryFolderSetting {
 public:
  TemporaryFolderSetting() {
    if (const char* value = std::getenv("TMPDIR")) {
      previous_ = value;
    }
  }
  ~TemporaryFolderSetting() {
    if (previous_) {
      ::setenv("TMPDIR", previous_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  TemporaryFolderSetting(const TemporaryFolderSetting&) = delete;
  TemporaryFolderSetting& operator=(const TemporaryFolderSetting&) = delete;

  void set(const fs::path& folder) const { ::setenv("TMPDIR", folder.c_str(), 1); }

 private:
  std::optional<std::string> previous_;
};

// A scratch file has no name in the temporary folder while it is open,
// named or not where it was made, and hands its bytes, overwritten ones
// included, to a stream after what the stream holds.
TEST_F(OutputFileTest, ScratchFileLeavesNoNameAndCopiesItsBytesOut) {
  const TemporaryFolderSetting temporary_folder;
  temporary_folder.set(folder_);
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named at first" : "unnamed");
    torvatool::platform::testing::useNamedTemporaries(named);
    torvatool::testing::MemoryStream out;
    std::fputs("before ", out.file());
    {
      torvatool::platform::ScratchFile scratch;
      EXPECT_EQ(scratch.append(kResult), sizeof kResult);
      const std::uint8_t capital[] = {'R'};
      EXPECT_EQ(scratch.writeAt(0, capital), 1u);
      EXPECT_EQ(listing(), (std::set<std::string>{"input"}));
      EXPECT_EQ(scratch.copyTo(out.file(), sizeof kResult), sizeof kResult);
    }
    EXPECT_EQ(out.text(), "before Result");
  }
  const std::string missing = (folder_ / "missing").string();
  temporary_folder.set(missing);
  try {
    torvatool::platform::ScratchFile scratch;
    ADD_FAILURE() << "a scratch file in a missing folder";
  } catch (const qorlib::io::IOError& error) {
    EXPECT_EQ(error.message(),
              "Cannot open file `" + missing + "' in mode `w' (No such file or directory)");
  }
}

}  // namespace
