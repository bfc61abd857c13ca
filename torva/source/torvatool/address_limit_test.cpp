// Packing and unpacking on two processors under address-space limits: from
// 16 MiB up, every limit gives the container or the data, on one thread
// where the threads' memory does not fit.  The inputs start the work on
// several threads.  The full sweep of packing, in steps of 256 KiB, is
// scripts/limits-sweep.
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "torvatool/testing/exec_tool.h"
#include "torvatool/testing/packed.h"
#include "torvatool/testing/sanitizer.h"
#include "torvatool/testing/scratch_folder.h"

namespace {

using torvatool::testing::kUnderSanitizer;

constexpr rlim_t kKiB = 1024;

// The numbers 1 to 1000000, a line each: 6.9 MB of text.
std::string numberLines() {
  std::string text;
  for (int i = 1; i <= 1000000; ++i) {
    text += std::to_string(i);
    text += '\n';
  }
  return text;
}

class AddressLimitTest : public torvatool::testing::ScratchFolderTest {
 protected:
  // The two processors the child runs on, if the test may use two.
  static bool twoProcessors(cpu_set_t& set) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2) {
      return false;
    }
    CPU_ZERO(&set);
    int taken = 0;
    for (std::size_t cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
      if (CPU_ISSET(cpu, &allowed)) {
        CPU_SET(cpu, &set);
        ++taken;
      }
    }
    return true;
  }

  // Runs the tool with `args` on `cpus` within `limit` bytes of address
  // space, its standard output into the file `stdout_name` if one is named;
  // returns the exit status (-1 for a signal).
  int run(const std::vector<std::string>& args, rlim_t limit, const cpu_set_t& cpus,
          const std::string& stdout_name = "") const {
    const pid_t child = ::fork();
    if (child == 0) {
      if (::chdir(folder_.c_str()) != 0 || ::sched_setaffinity(0, sizeof cpus, &cpus) != 0) {
        std::_Exit(126);
      }
      if (!stdout_name.empty()) {
        const int out = ::open(stdout_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0) {
          std::_Exit(126);
        }
      }
      const rlimit bound{limit, limit};
      ::setrlimit(RLIMIT_AS, &bound);
      torvatool::testing::execTool(TORVATOOL_BINARY, args);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  int pack(int level, rlim_t limit, const cpu_set_t& cpus) const {
    return run({"-a", "compress", "-f", "-l", std::to_string(level), "input"}, limit, cpus);
  }
};

TEST_F(AddressLimitTest, EveryLimitFrom16MiBPacksOnTwoProcessors) {
  cpu_set_t cpus;
  if (kUnderSanitizer || !twoProcessors(cpus)) {
    GTEST_SKIP() << "needs two processors and no sanitizer";
  }
  const std::string input = numberLines();
  write("input", input);
  struct Case {
    int level;
    rlim_t limit;
  };
  std::vector<Case> cases = {
      // Where the threads' stacks once took the room of the calling thread's buffers.
      {9, 70400 * kKiB},
      {3, 20224 * kKiB},
      {1, 17700 * kKiB},
  };
  for (const int level : {1, 3, 6}) {
    for (rlim_t limit = 16384 * kKiB; limit <= 81920 * kKiB; limit += 8192 * kKiB) {
      cases.push_back({level, limit});
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE("level " + std::to_string(c.level) + " within " + std::to_string(c.limit / kKiB) +
                 " KiB");
    EXPECT_EQ(pack(c.level, c.limit, cpus), 0);
    EXPECT_TRUE(read("torva_input") == torvatool::testing::packed(input, c.level));
  }
}

// With --stdout the result is held in memory up to a few MiB: where the
// engine's threads took what the limit leaves, it goes to the scratch file
// instead of failing.
TEST_F(AddressLimitTest, EveryLimitFrom16MiBPacksToStandardOutputOnTwoProcessors) {
  cpu_set_t cpus;
  if (kUnderSanitizer || !twoProcessors(cpus)) {
    GTEST_SKIP() << "needs two processors and no sanitizer";
  }
  std::string input;
  for (int copy = 0; copy < 4; ++copy) {
    input += numberLines();
  }
  write("input", input);
  const std::string expected = torvatool::testing::packed(input, 6);
  for (rlim_t limit = 16384 * kKiB; limit <= 81920 * kKiB; limit += 2048 * kKiB) {
    SCOPED_TRACE("within " + std::to_string(limit / kKiB) + " KiB");
    EXPECT_EQ(run({"-a", "compress", "-l", "6", "-o", "input"}, limit, cpus, "out"), 0);
    EXPECT_TRUE(read("out") == expected);
  }
}

// 12 MB of lines of random letters from a-p: a payload of about 6 MB,
// which two threads unpack, in chunks that join.
std::string randomLetters() {
  std::string text;
  std::uint32_t state = 12345;
  while (text.size() < 12000000) {
    state = state * 1103515245 + 12345;
    text += (state >> 26) == 0 ? '\n' : static_cast<char>('a' + (state >> 16) % 16);
  }
  return text;
}

TEST_F(AddressLimitTest, EveryLimitFrom16MiBUnpacksOnTwoProcessors) {
  cpu_set_t cpus;
  if (kUnderSanitizer || !twoProcessors(cpus)) {
    GTEST_SKIP() << "needs two processors and no sanitizer";
  }
  const std::string input = randomLetters();
  write("input", input);
  ASSERT_EQ(pack(6, RLIM_INFINITY, cpus), 0);
  // 10.5 MiB holds one thread's unpacking but not the buffers of a second
  // thread decoding beside it: that thread must give way there.
  std::vector<rlim_t> limits = {10752 * kKiB};
  for (rlim_t limit = 16384 * kKiB; limit <= 131072 * kKiB; limit += 8192 * kKiB) {
    limits.push_back(limit);
  }
  for (const rlim_t limit : limits) {
    SCOPED_TRACE("within " + std::to_string(limit / kKiB) + " KiB");
    EXPECT_EQ(run({"-a", "decompress", "-f", "torva_input"}, limit, cpus), 0);
    EXPECT_TRUE(read("untorva_torva_input") == input);
  }
}

}  // namespace
