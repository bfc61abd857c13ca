// The tool's main routine run in-process, on files in a scratch folder, with
// memory streams for its console: each case shows whether a run ended with a
// status or with an error escaping main (and which), what went to each
// stream, and which files the run created by the time it ended.
#include "torvatool/tool.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "qorlib/error.h"
#include "torvatool/testing/help_text.h"
#include "torvatool/testing/memory_stream.h"
#include "torvatool/testing/packed.h"
#include "torvatool/testing/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using torvatool::testing::packed;

struct MainRun {
  // "status N", or the kind and message of the error that escaped.
  std::string ending;
  std::string out;
  std::string err;
  // The files the run added to the folder, by name, with their contents.
  std::map<std::string, std::string> created;

  friend bool operator==(const MainRun&, const MainRun&) = default;
  friend void PrintTo(const MainRun& run, std::ostream* os) {
    *os << run.ending << "\n  out: \"" << run.out << "\"\n  err: \"" << run.err << "\"\n  created:";
    for (const auto& [name, contents] : run.created) {
      *os << " " << name << " (" << contents.size() << " bytes)";
    }
  }
};

struct MainCase {
  std::vector<std::string> args;
  MainRun expected;
};

class ToolMainTest : public torvatool::testing::ScratchFolderTest {
 protected:
  void SetUp() override {
    ScratchFolderTest::SetUp();
    write("text", "some text");
    write("empty", "");
    write("packed", packed("unpacked text"));
    std::string damaged = packed("unpacked text");
    damaged.back() ^= 1;  // the Adler-32 no longer matches
    write("damaged", damaged);
    fs::create_directory(file("dir"));
  }

  // The path of `name` in the folder, as typed on a command line.
  std::string path(const std::string& name) const { return file(name).string(); }

  // Runs each case from the same files: what a case created is removed
  // before the next one runs.
  void expectRuns(const std::vector<MainCase>& cases) const {
    for (const MainCase& c : cases) {
      SCOPED_TRACE(::testing::PrintToString(c.args));
      const MainRun run = runMain(c.args);
      EXPECT_EQ(run, c.expected);
      for (const auto& created : run.created) {
        fs::remove(file(created.first));
      }
    }
  }

  // Runs the tool's main routine on `args`, typed after "torvatool".
  MainRun runMain(const std::vector<std::string>& args) const {
    const std::map<std::string, std::string> before = contents();
    torvatool::testing::MemoryStream out;
    torvatool::testing::MemoryStream err;
    std::vector<std::string> argv{"torvatool"};
    argv.insert(argv.end(), args.begin(), args.end());
    MainRun run;
    try {
      run.ending = "status " + std::to_string(torvatool::main(argv, {out.file(), err.file()}));
    } catch (const qorlib::Error& error) {
      run.ending = std::string(error.kind()) + ": " + error.message();
    }
    run.out = out.text();
    run.err = err.text();
    for (const auto& [name, bytes] : contents()) {
      if (!before.contains(name)) {
        run.created[name] = bytes;
      }
    }
    return run;
  }

 private:
  std::map<std::string, std::string> contents() const {
    std::map<std::string, std::string> files;
    for (const std::string& name : listing()) {
      files[name] = fs::is_directory(file(name)) ? "(folder)" : read(name);
    }
    return files;
  }
};

TEST_F(ToolMainTest, StatusesStreamsAndFiles) {
  const std::string text = path("text");
  const std::string usage(torvatool::testing::kUsageLine);
  expectRuns({
      {{"-h"}, {"status 1", usage, "", {}}},
      {{"-a", "compress", "-l", "12"},
       {"status 1", "", "Invalid compression level '12'. Must be between 0 and 9.\n", {}}},
      {{"-a", "compress", text},
       {"status 0", "", "Compressing " + text + "\n", {{"torva_text", packed("some text")}}}},
      {{"-a", "compress", "-o", "-l", "1", text},
       {"status 0", packed("some text", 1), "Compressing " + text + "\n", {}}},
      {{"-a", "decompress", "-o", path("packed"), text, path("packed")},
       {"status 0",
        "unpacked textunpacked text",
        "Decompressing " + path("packed") + "\nDecompressing " + text +
            "\nSkipping, not a TORVA file.\nDecompressing " + path("packed") + "\n",
        {}}},
      {{"-a", "compress", text, path("missing"), path("empty")},
       {"status 2",
        "",
        "Compressing " + text + "\nCompressing " + path("missing") +
            "\nNo such file or directory: " + path("missing") + "\n",
        {{"torva_text", packed("some text")}}}},
      {{"-a", "compress", text, text},
       {"status 1",
        "",
        "Compressing " + text + "\nCompressing " + text + "\nFile " + folder_.string() +
            "\\torva_text exists in filesystem, aborting. (use --force to overwrite)\n",
        {{"torva_text", packed("some text")}}}},
  });
}

// Errors that the tool does not handle escape its main routine unreported:
// reporting them and choosing the status is the process entry's work.  The
// output is created before the input is read, so a failed read leaves it
// behind, empty.
TEST_F(ToolMainTest, UnhandledErrorsEscapeAfterTheOutputIsCreated) {
  expectRuns({
      {{"-a", "compress", path("dir")},
       {"qorlib.io.IOError: Cannot open file `" + path("dir") + "' in mode `rb' (Is a directory)",
        "",
        "Compressing " + path("dir") + "\n",
        {}}},
      {{"-a", "compress", path("empty")},
       {"qorlib.Error: rawRead must take a non-empty buffer",
        "",
        "Compressing " + path("empty") + "\n",
        {{"torva_empty", ""}}}},
      {{"-a", "decompress", path("damaged")},
       {"qorlib.torva.ZlibError: data error",
        "",
        "Decompressing " + path("damaged") + "\n",
        {{"untorva_damaged", ""}}}},
      {{"-a", "compress", "-p", "missing/", path("text")},
       {"qorlib.io.IOError: Cannot open file `" + folder_.string() +
            "\\missing/text' in mode `w' (No such file or directory)",
        "",
        "Compressing " + path("text") + "\n",
        {}}},
  });
}

}  // namespace
