#include "torvatool/driver.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qorlib/io/file.h"
#include "qorlib/torva/header.h"
#include "qorlib/torva/stream.h"
#include "torvatool/output_path.h"
#include "torvatool/platform.h"
#include "torvatool/progress_meter.h"
#include "torvatool/result_sink.h"
#include "torvatool/work_ahead.h"

namespace torvatool {
namespace {

using qorlib::io::File;
using qorlib::torva::ReadProgress;

// What the chosen action is, decided once before the first path.
struct ActionSetup {
  bool decompress;
  std::string prefix;
  const char* message;
  std::int32_t level;  // when packing
  // Every processor the process may use: a path done at its turn packs on
  // all of them; paths done ahead share them.
  unsigned processors;
};

ActionSetup chooseAction(const Settings& settings) {
  ActionSetup setup{};
  setup.decompress = settings.cli_action == Action::decompress;
  setup.prefix = setup.decompress ? "untorva_" : "torva_";
  setup.message = setup.decompress ? "Decompressing " : "Compressing ";
  setup.level = settings.compression_level;
  setup.processors = platform::usableProcessors();
  if (!settings.prefix.empty()) {
    setup.prefix = settings.prefix;
  }
  return setup;
}

// Each path's size where the system states it without reading the path; 0
// for the rest, which count as they are read.
std::vector<std::uint64_t> statedSizes(const std::vector<std::string>& paths) {
  std::vector<std::uint64_t> sizes(paths.size());
  for (std::size_t index = 0; index < paths.size(); ++index) {
    try {
      if (const std::optional<platform::RegularInput> opened =
              platform::openRegularInput(paths[index])) {
        sizes[index] = opened->stamp.size;
      }
    } catch (const qorlib::io::IOError&) {
      // Not known ahead, then.
    }
  }
  return sizes;
}

// Standard error during a run, with the progress line when it is a
// terminal.  A single path shows its file's meter, erased once the file is
// read.  Several show one line for the run, drawn from the main thread only:
// it is erased before each fixed line (a path's progress line, a message)
// and drawn again after, so it only ever sits below them, and erased when
// the run ends, however it ends.
class RunProgress {
 public:
  RunProgress(const Settings& settings, const Console& console)
      : RunProgress(settings, console.err, platform::isTerminal(console.err)) {}

  // Writes `line`, a whole line, to standard error.
  void say(const std::string& line) {
    const auto write = [&] { std::fputs(line.c_str(), err_); };
    if (tally_) {
      meter_.above(write, tally_->progress());
    } else {
      meter_.finish();
      write();
    }
  }

  // Path `index` has `done` bytes read ahead of its turn, on any thread.
  void readAhead(std::size_t index, std::uint64_t done) {
    if (tally_) {
      tally_->read(index, done);
    }
  }

  // Path `index`, at its turn, has `done` of `total` bytes read.
  void readAtTurn(std::size_t index, std::uint64_t done, std::uint64_t total) {
    if (!tally_) {
      meter_.update(done, total);
      return;
    }
    tally_->read(index, done);
    redraw();
  }

  // The path at its turn is read to its end.
  void fileRead() {
    if (!tally_) {
      meter_.finish();
    }
  }

  // Path `index` is done at its turn.
  void fileDone(std::size_t index) {
    if (tally_) {
      tally_->finished(index);
      redraw();
    }
  }

  // Draws the run's line again where it is due.
  void redraw() {
    if (tally_) {
      meter_.update(tally_->progress());
    }
  }

 private:
  RunProgress(const Settings& settings, std::FILE* err, bool terminal)
      : err_(err), meter_(terminal ? err : nullptr) {
    if (terminal && settings.files.size() > 1) {
      tally_.emplace(statedSizes(settings.files));
    }
  }

  std::FILE* err_;
  ProgressMeter meter_;
  std::optional<RunTally> tally_;
};

// Runs the action on the input, putting its result into the sink and
// telling `progress` how far the reading got; both run on up to `threads`
// threads (unpacking on two decodes beside the writing of the data).
void runAction(const ActionSetup& setup, const File& input, ResultSink& result,
               const ReadProgress& progress, unsigned threads) {
  const auto take = [&](std::span<const std::uint8_t> piece) { result.append(piece); };
  if (setup.decompress) {
    qorlib::torva::uncompressTORVAstream(input, take, progress, threads);
    return;
  }
  // The header states sizes that are known only at the end: room is kept for
  // it in front, and it is written there last.
  const decltype(qorlib::torva::writeTORVAheader(0, 0)) no_header_yet{};
  result.append(no_header_yet);
  const qorlib::torva::ContainerSizes sizes =
      qorlib::torva::compressTORVAstream(input, setup.level, take, progress, threads);
  result.overwrite(0,
                   qorlib::torva::writeTORVAheader(sizes.compressed_size, sizes.uncompressed_size));
}

// Whether an input of `size` bytes is worked on several threads at its
// turn, and so is done then, alone, rather than ahead beside others.
bool takesSeveralThreads(const ActionSetup& setup, std::uint64_t size) {
  return !setup.decompress &&
         qorlib::torva::compressionThreads(setup.level, size, setup.processors) > 1;
}

void reportExistingOutput(const std::string& newname, RunProgress& progress) {
  progress.say("File " + newname + " exists in filesystem, aborting. (use --force to overwrite)\n");
}

// Whether the output `newname` may take its place, after telling the user
// why not.
bool placeClaimed(platform::OutputStatus status, const std::string& newname,
                  RunProgress& progress) {
  switch (status) {
    case platform::OutputStatus::created:
      return true;
    case platform::OutputStatus::exists:
      reportExistingOutput(newname, progress);
      break;
    case platform::OutputStatus::is_input:
      progress.say("File " + newname + " is the input file itself, aborting.\n");
      break;
  }
  return false;
}

// Where one path's result goes: held for standard output, or written into a
// new output file.  Returns nothing, after telling the user why, when the
// path must stop here.
std::unique_ptr<ResultSink> chooseOutput(const std::string& fpath, const File& srcfile,
                                         const Settings& settings, const ActionSetup& setup,
                                         const Console& console, RunProgress& progress) {
  if (settings.to_stdout) {
    return holdFor(File::borrow(console.out));
  }
  const std::string newname = outputPath(fpath, setup.prefix);
  platform::Output output = platform::createOutput(newname, srcfile, settings.force_overwrite);
  if (!placeClaimed(output.status, newname, progress)) {
    return nullptr;
  }
  return writeInto(std::move(output.file));
}

// How a path's turn ends the run: with a status, or not at all.
using RunEnd = std::optional<int>;

// Delivers the complete result.  Another file that took the output's name
// while the run went on is an existing output too, found late.
RunEnd deliver(ResultSink& result, const std::string& fpath, const ActionSetup& setup,
               RunProgress& progress) {
  if (!result.complete()) {
    reportExistingOutput(outputPath(fpath, setup.prefix), progress);
    return 1;
  }
  return std::nullopt;
}

// Handles path `index`, `fpath`, at its turn from the start, with the input
// `srcfile`.
RunEnd handleAtTurn(std::size_t index, const std::string& fpath, File& srcfile,
                    const Settings& settings, const ActionSetup& setup, const Console& console,
                    RunProgress& progress) {
  // The output is claimed before the input is read: a taken name stops the
  // run before any work is done, and a run that is cut short leaves the
  // empty file there, so that the next run without --force stops at it.
  const std::unique_ptr<ResultSink> result =
      chooseOutput(fpath, srcfile, settings, setup, console, progress);
  if (!result) {
    return 1;
  }
  try {
    runAction(
        setup, srcfile, *result,
        [&progress, index](std::uint64_t done, std::uint64_t total) {
          progress.readAtTurn(index, done, total);
        },
        setup.processors);
    progress.fileRead();
  } catch (const qorlib::torva::TORVAException&) {
    if (!setup.decompress) {
      throw;
    }
    progress.say("Skipping, not a TORVA file.\n");
    return std::nullopt;
  }
  srcfile.close();
  return deliver(*result, fpath, setup, progress);
}

// A path's result made ahead of its turn, not yet delivered, and the stamp
// of its input as it was before it was read.
struct Prepared {
  platform::FileStamp stamp;
  std::unique_ptr<ResultSink> result;
};

// The work ahead ends early when the run does not need it any more.
struct WorkCancelled {};

// Makes path `index`'s result ahead of its turn, on one thread, into a
// temporary that claims no name (or held for standard output).
AheadOutcome<Prepared> prepareAhead(std::size_t index, const Settings& settings,
                                    const ActionSetup& setup, const Console& console,
                                    RunProgress& progress, const std::atomic<bool>& cancelled) {
  const std::string& fpath = settings.files[index];
  // What is read ahead must read the same at the path's turn: a pipe or a
  // device is read at its turn only.
  const std::optional<platform::RegularInput> opened = platform::openRegularInput(fpath);
  if (!opened) {
    return {};
  }
  const File& input = opened->file;
  Prepared prepared{opened->stamp, nullptr};
  if (takesSeveralThreads(setup, prepared.stamp.size)) {
    return {std::nullopt, true};
  }
  prepared.result = settings.to_stdout ? holdFor(File::borrow(console.out))
                                       : writeInto(platform::createTemporaryOutput(
                                             outputPath(fpath, setup.prefix), opened->stamp));
  runAction(
      setup, input, *prepared.result,
      [&cancelled, &progress, index](std::uint64_t done, std::uint64_t) {
        if (cancelled) {
          throw WorkCancelled{};
        }
        progress.readAhead(index, done);
      },
      1);
  // A write that failed ahead, beside other results, is tried again at the
  // path's turn, as the run would have made it.
  if (prepared.result->writeFailed()) {
    return {};
  }
  return {std::move(prepared)};
}

// Delivers a result made ahead at its path's turn: its output's name is
// claimed only now, as if the path had been handled now.
RunEnd deliverPrepared(Prepared& prepared, const std::string& fpath, File& srcfile,
                       const Settings& settings, const ActionSetup& setup, RunProgress& progress) {
  const platform::OutputStatus status =
      prepared.result->claimPlace(srcfile, settings.force_overwrite);
  if (!placeClaimed(status, outputPath(fpath, setup.prefix), progress)) {
    return 1;
  }
  srcfile.close();
  return deliver(*prepared.result, fpath, setup, progress);
}

// At most this many paths are worked on ahead at once, each within the
// streaming memory bound.
constexpr unsigned kMostWorkers = 16;

// Results made ahead wait, done, for their turns.  One written into its
// temporary holds a descriptor and no memory, so many may wait: while one
// worker packs a file of up to a segment (the longest packed on one thread),
// the others go on through the small files after it rather than stop a few
// files on, so about as many as a segment is long in files of some tens of
// KiB.  One held for standard output holds its bytes in memory, so only one
// a worker waits.
constexpr std::size_t kWaitingInTemporaries = 32;
static_assert(kMostWorkers + kWaitingInTemporaries <= platform::kMostOutputsInMaking,
              "every path in the window may hold an output in the making");

// How many paths, from the one whose turn it is, may be in work or done
// ahead at once.
std::size_t aheadWindow(const Settings& settings, unsigned workers) {
  return workers + (settings.to_stdout ? workers : kWaitingInTemporaries);
}

// The work ahead on the paths of a run of several, on every processor the
// process may use; none where only one may be used, or where the process's
// address space is limited.
std::unique_ptr<WorkAhead<Prepared>> startWorkAhead(const Settings& settings,
                                                    const ActionSetup& setup,
                                                    const Console& console, RunProgress& progress) {
  if (settings.files.size() < 2 || setup.processors < 2 || platform::addressSpaceLimited()) {
    return nullptr;
  }
  const unsigned workers = std::min(setup.processors, kMostWorkers);
  return std::make_unique<WorkAhead<Prepared>>(
      settings.files.size(), workers, aheadWindow(settings, workers),
      [&settings, &setup, &console, &progress](std::size_t index,
                                               const std::atomic<bool>& cancelled) {
        return prepareAhead(index, settings, setup, console, progress, cancelled);
      });
}

}  // namespace

int processFiles(const Settings& settings, const Console& console) {
  const ActionSetup setup = chooseAction(settings);
  RunProgress progress(settings, console);
  // Made after what its work refers to, so that it goes first: it stops the
  // work ahead on paths whose turns never come and removes their temporaries.
  const std::unique_ptr<WorkAhead<Prepared>> ahead =
      startWorkAhead(settings, setup, console, progress);
  const auto redraw = [&progress] { progress.redraw(); };
  for (std::size_t index = 0; index < settings.files.size(); ++index) {
    const std::string& fpath = settings.files[index];
    progress.say(setup.message + fpath + "\n");
    if (!platform::exists(fpath)) {
      progress.say("No such file or directory: " + fpath + "\n");
      return 2;
    }
    File srcfile = platform::openInput(fpath);
    std::optional<Prepared> prepared =
        ahead
            ? ahead->take(index, redraw, std::chrono::duration<double>(ProgressMeter::kRedrawEvery))
            : std::nullopt;
    if (prepared && prepared->stamp != platform::stampOf(srcfile)) {
      prepared.reset();  // made from an input that changed since
    }
    const auto atTurn = [&] {
      return handleAtTurn(index, fpath, srcfile, settings, setup, console, progress);
    };
    RunEnd end;
    if (prepared) {
      end = deliverPrepared(*prepared, fpath, srcfile, settings, setup, progress);
    } else if (ahead) {
      // The path is done now, as it is, on every processor.
      end = ahead->alone(index, atTurn);
    } else {
      end = atTurn();
    }
    if (end) {
      return *end;
    }
    progress.fileDone(index);
  }
  return 0;
}

}  // namespace torvatool
