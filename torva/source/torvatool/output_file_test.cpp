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
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <system_error>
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

// What making an output left: its status or the error it ended with, the
// folder's names, and the bytes under the output's name.
struct Outcome {
  std::optional<torvatool::platform::OutputStatus> status;
  std::string error;
  std::set<std::string> listing;
  std::string bytes;
  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "status " << (o.status ? static_cast<int>(*o.status) : -1) << ", error \"" << o.error
      << "\", bytes \"" << o.bytes << "\", names:";
  for (const std::string& name : o.listing) {
    *os << " " << name;
  }
}

// A result made ahead of its name's claim ends as one whose name was claimed
// before the work: the same status, the same error, the result under a free
// name and nothing else left, whatever its temporary.
TEST_F(OutputFileTest, ResultMadeAheadIsClaimedAsOneMadeAfterTheClaim) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    const char* output;
    std::optional<torvatool::platform::OutputStatus> status;  // none: an error
  };
  const std::string too_long(300, 'n');
  const Case cases[] = {
      {"a free name", [] {}, "out", torvatool::platform::OutputStatus::created},
      {"a file there", [this] { write("out", "keep"); }, "out",
       torvatool::platform::OutputStatus::exists},
      {"a dangling link there", [this] { fs::create_symlink(file("nowhere"), file("out")); }, "out",
       torvatool::platform::OutputStatus::exists},
      {"a folder there", [this] { fs::create_directory(file("out")); }, "out",
       torvatool::platform::OutputStatus::exists},
      {"a name too long", [] {}, too_long.c_str(), std::nullopt},
  };
  const auto outcomeOf = [&](const Case& c, const auto& make) {
    for (const std::string& name : listing()) {
      if (name != "input") {
        fs::remove(file(name));
      }
    }
    c.prepare();
    Outcome outcome;
    try {
      outcome.status = make(path(c.output));
    } catch (const qorlib::io::IOError& error) {
      outcome.error = error.message();
    }
    outcome.listing = listing();
    std::error_code no_file;
    if (fs::is_regular_file(file(c.output), no_file)) {
      outcome.bytes = read(c.output);
    }
    return outcome;
  };
  for (const bool named : {false, true}) {
    torvatool::platform::testing::useNamedTemporaries(named);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (named ? ", named temporary" : ", unnamed temporary"));
      const Outcome claimed_first = outcomeOf(c, [&](const std::string& output) {
        auto made = torvatool::platform::createOutput(output, input(), false);
        if (made.file) {
          made.file->append(kResult);
          EXPECT_TRUE(made.file->commit());
        }
        return made.status;
      });
      const Outcome made_ahead = outcomeOf(c, [&](const std::string& output) {
        const auto temporary = torvatool::platform::createTemporaryOutput(
            output, torvatool::platform::stampOf(input()));
        temporary->append(kResult);
        const auto status = temporary->claim(input(), false);
        if (status == torvatool::platform::OutputStatus::created) {
          EXPECT_TRUE(temporary->commit());
        }
        return status;
      });
      EXPECT_EQ(made_ahead, claimed_first);
      EXPECT_EQ(claimed_first.status, c.status);
      EXPECT_EQ(claimed_first.error.empty(), c.status.has_value());
    }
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
