// Outputs at the platform layer: the name is claimed without ever opening an
// existing file, and a result appears under it only when committed, also
// when the temporary has a name and a signal ends the process.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "gtest/gtest.h"
#include "torvatool/platform.h"
#include "torvatool/testing/committed_output.h"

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
// claimed name empty and ends the process by that signal.
TEST_F(OutputFileTest, SignalRemovesANamedTemporary) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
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
  EXPECT_EQ(listing().size(), 3u);  // input, out and the temporary
  ::kill(child, SIGTERM);
  int wait_status = 0;
  ::waitpid(child, &wait_status, 0);
  ASSERT_TRUE(WIFSIGNALED(wait_status));
  EXPECT_EQ(WTERMSIG(wait_status), SIGTERM);
  EXPECT_EQ(listing(), (std::set<std::string>{"input", "out"}));
  EXPECT_EQ(read("out"), "");
}

}  // namespace
