// Runs of many paths on every processor against the same runs on one: the
// work done ahead on later paths must never show.  Each run's exit status,
// standard output and error, and the files it leaves, with their bytes and
// permissions, must be those of the run pinned to one processor.
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "torvatool/testing/exec_tool.h"
#include "torvatool/testing/packed.h"
#include "torvatool/testing/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using torvatool::testing::packed;

// Everything a run shows: how it ended, what it wrote, what it left.
struct Observed {
  int status = -1;  // -1 when a signal ended the run
  int signal = 0;
  std::string out;
  std::string err;
  std::map<std::string, std::string> files;  // path: permissions, then bytes or link target

  bool operator==(const Observed&) const = default;
};

void PrintTo(const Observed& o, std::ostream* os) {
  *os << "status " << o.status << ", signal " << o.signal << "\nerr:\n" << o.err << "files:";
  for (const auto& [name, contents] : o.files) {
    *os << "\n  " << name << " (" << contents.size() << " bytes)";
  }
}

// Some text of `size` bytes that differs from file to file.
std::string text(std::size_t size, std::size_t seed) {
  std::string data;
  for (std::size_t line = 0; data.size() < size; ++line) {
    data += "record " + std::to_string(line * 7919 + seed) + " of file " + std::to_string(seed) +
            ((line + seed) % 3 == 0 ? " with a longer tail\n" : "\n");
  }
  data.resize(size);
  return data;
}

void put(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// "f00", "f01", ...
std::string nth(const char* stem, std::size_t i) {
  return stem + std::string(i < 10 ? "0" : "") + std::to_string(i);
}

// A run: what its folder holds first, its arguments, and what is done to
// it while it runs (given its process and folder), if anything.
struct RunCase {
  const char* name;
  std::function<void(const fs::path& folder)> prepare;
  std::vector<std::string> args;
  int status;  // the one-processor run's, to show the case meets its fault
  std::function<void(pid_t child, const fs::path& folder)> meanwhile = nullptr;
};

class OrderedRunTest : public torvatool::testing::ScratchFolderTest {
 protected:
  // Runs the case in a fresh folder of its own on the first `processors`
  // processors the test may use.
  Observed runOn(const RunCase& c, int processors) const {
    const fs::path folder = root_ / ("on" + std::to_string(processors));
    fs::remove_all(folder);
    fs::create_directory(folder);
    c.prepare(folder);
    const fs::path out = root_ / "stdout";
    const fs::path err = root_ / "stderr";
    const pid_t child = ::fork();
    if (child == 0) {
      execInChild(c.args, folder, out, err, processors);
    }
    if (c.meanwhile) {
      c.meanwhile(child, folder);
    }
    int wait_status = 0;
    ::waitpid(child, &wait_status, 0);
    Observed observed;
    if (WIFEXITED(wait_status)) {
      observed.status = WEXITSTATUS(wait_status);
    } else if (WIFSIGNALED(wait_status)) {
      observed.signal = WTERMSIG(wait_status);
    }
    observed.out = readFile(out);
    observed.err = readFile(err);
    observed.files = filesIn(folder);
    return observed;
  }

  // Runs the case on one processor and on every one, and compares.
  void expectSameOnEveryProcessor(const RunCase& c) const {
    SCOPED_TRACE(c.name);
    const Observed one = runOn(c, 1);
    EXPECT_EQ(one.status, c.status);
    const Observed every = runOn(c, CPU_SETSIZE);
    EXPECT_EQ(every, one);
  }

 private:
  static std::map<std::string, std::string> filesIn(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
      const std::string name = fs::relative(entry.path(), folder).string();
      struct stat info {};
      ::lstat(entry.path().c_str(), &info);
      const std::string mode = std::to_string(info.st_mode & 07777) + " ";
      if (entry.is_symlink()) {
        files[name] = mode + "-> " + fs::read_symlink(entry.path()).string();
      } else if (entry.is_regular_file()) {
        files[name] = mode + readFile(entry.path());
      } else {
        files[name] = mode + "folder";
      }
    }
    return files;
  }

  [[noreturn]] static void execInChild(const std::vector<std::string>& args, const fs::path& folder,
                                       const fs::path& out, const fs::path& err, int processors) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ::sched_getaffinity(0, sizeof allowed, &allowed);
    cpu_set_t pinned;
    CPU_ZERO(&pinned);
    int taken = 0;
    for (std::size_t cpu = 0; cpu < std::size_t{CPU_SETSIZE} && taken < processors; ++cpu) {
      if (CPU_ISSET(cpu, &allowed)) {
        CPU_SET(cpu, &pinned);
        ++taken;
      }
    }
    if (::sched_setaffinity(0, sizeof pinned, &pinned) != 0 || ::chdir(folder.c_str()) != 0) {
      std::_Exit(126);
    }
    ::umask(022);
    std::FILE* out_file = std::fopen(out.c_str(), "wb");
    std::FILE* err_file = std::fopen(err.c_str(), "wb");
    ::dup2(::fileno(out_file), STDOUT_FILENO);
    ::dup2(::fileno(err_file), STDERR_FILENO);
    torvatool::testing::execTool(TORVATOOL_BINARY, args);
  }
};

constexpr std::size_t kFiles = 12;
constexpr std::size_t kMiddle = 6;

// Text files f00 to f11 of 1 KiB to about 200 KiB.
void writeTexts(const fs::path& folder) {
  for (std::size_t i = 0; i < kFiles; ++i) {
    put(folder / nth("f", i), text(1024 + i * i * 1500, i));
  }
}

// Containers c00 to c11 of those texts.
void writeContainers(const fs::path& folder) {
  for (std::size_t i = 0; i < kFiles; ++i) {
    put(folder / nth("c", i), packed(text(1024 + i * i * 1500, i), 6));
  }
}

// The arguments: `action`, the files `stem`00 to `stem`11, with `middle`
// in place of the middle one where given.
std::vector<std::string> argsFor(const std::vector<std::string>& options, const char* stem,
                                 std::optional<std::string> middle = std::nullopt) {
  std::vector<std::string> args = options;
  for (std::size_t i = 0; i < kFiles; ++i) {
    args.push_back(i == kMiddle && middle ? *middle : nth(stem, i));
  }
  return args;
}

const std::vector<std::string> kPack{"-a", "compress", "-l", "6"};
const std::vector<std::string> kPackForced{"-a", "compress", "-l", "6", "-f"};
const std::vector<std::string> kUnpack{"-a", "decompress"};

TEST_F(OrderedRunTest, RunsThatStopOrGoOnInTheMiddle) {
  const RunCase cases[] = {
      {"all files, and one that packs on several threads",
       [](const fs::path& folder) {
         writeTexts(folder);
         put(folder / "big", text(3 << 20, 99));
       },
       [] {
         auto args = argsFor(kPack, "f");
         args.insert(args.begin() + 4 + kMiddle, "big");
         return args;
       }(),
       0},
      {"a missing file", writeTexts, argsFor(kPack, "f", "missing"), 2},
      {"an existing output",
       [](const fs::path& folder) {
         writeTexts(folder);
         put(folder / "torva_f06", "old");
       },
       argsFor(kPack, "f"), 1},
      {"a file that is not a container",
       [](const fs::path& folder) {
         writeContainers(folder);
         put(folder / "plain", text(5000, 1));
       },
       argsFor(kUnpack, "c", "plain"), 0},
      {"a damaged container",
       [](const fs::path& folder) {
         writeContainers(folder);
         std::string damaged = packed(text(50000, 3), 6);
         damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x55);
         put(folder / "damaged", damaged);
       },
       argsFor(kUnpack, "c", "damaged"), 1},
      {"the same file twice", writeTexts, argsFor(kPack, "f", "f01"), 1},
      {"the same file twice, replacing", writeTexts, argsFor(kPackForced, "f", "f01"), 0},
      {"an earlier path's output", writeTexts, argsFor(kPack, "f", "torva_f05"), 0},
      {"an earlier path's output, replacing its old bytes",
       [](const fs::path& folder) {
         writeTexts(folder);
         put(folder / "torva_f05", "old bytes");
       },
       argsFor(kPackForced, "f", "torva_f05"), 0},
      {"a hard link to an earlier output",
       [](const fs::path& folder) {
         writeTexts(folder);
         put(folder / "torva_f05", "old bytes");
         fs::create_hard_link(folder / "torva_f05", folder / "linked");
       },
       argsFor(kPackForced, "f", "linked"), 0},
      {"a symbolic link to an earlier output",
       [](const fs::path& folder) {
         writeTexts(folder);
         put(folder / "torva_f05", "old bytes");
         fs::create_symlink("torva_f05", folder / "linked");
       },
       argsFor(kPackForced, "f", "linked"), 0},
      {"a missing output folder",
       [](const fs::path& folder) {
         writeTexts(folder);
         fs::create_directory(folder / "out");
         fs::create_directory(folder / "sub");
         put(folder / "sub" / "f06", text(3000, 6));
       },
       argsFor({"-a", "compress", "-p", "out/"}, "f", "sub/f06"), 1},
      {"standard output, with a missing file", writeTexts,
       argsFor({"-a", "compress", "-o"}, "f", "missing"), 2},
      {"standard output, with a damaged container",
       [](const fs::path& folder) {
         writeContainers(folder);
         put(folder / "damaged", packed(text(50000, 3), 6).substr(0, 3000));
       },
       argsFor({"-a", "decompress", "-o"}, "c", "damaged"), 1},
  };
  for (const RunCase& c : cases) {
    expectSameOnEveryProcessor(c);
  }
}

// Waits until `path` exists.
bool waitFor(const fs::path& path) {
  for (int tries = 0; tries < 2000; ++tries) {
    if (fs::exists(fs::symlink_status(path))) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// A run interrupted in the middle, while it reads a pipe that holds back
// the rest of its container: the outputs committed before, the pipe's empty
// output, and nothing of the paths after it.
TEST_F(OrderedRunTest, ARunCutBySigint) {
  const std::string container = packed(text(400000, 5), 0);
  const RunCase c{"interrupted",
                  [](const fs::path& folder) {
                    writeContainers(folder);
                    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0644), 0);
                  },
                  argsFor(kUnpack, "c", "pipe"), -1,
                  [&container](pid_t child, const fs::path& folder) {
                    // Opening the pipe waits until the run opens it at its turn.
                    std::FILE* pipe = std::fopen((folder / "pipe").c_str(), "wb");
                    ASSERT_NE(pipe, nullptr);
                    std::fwrite(container.data(), 1, container.size() / 2, pipe);
                    std::fflush(pipe);
                    EXPECT_TRUE(waitFor(folder / "untorva_pipe"));
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    ::kill(child, SIGINT);
                    std::fclose(pipe);
                  }};
  const Observed observed = runOn(c, CPU_SETSIZE);
  EXPECT_EQ(observed.signal, SIGINT);
  EXPECT_EQ(observed.files.at("untorva_pipe"), "420 ");
  EXPECT_EQ(observed.files.count("untorva_c05"), 1U);
  EXPECT_EQ(observed.files.count("untorva_c07"), 0U);
  expectSameOnEveryProcessor(c);
}

}  // namespace
