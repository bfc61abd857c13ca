#include "torvatool/driver.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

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

void reportExistingOutput(const std::string& newname, const Console& console) {
  std::fprintf(console.err, "File %s exists in filesystem, aborting. (use --force to overwrite)\n",
               newname.c_str());
}

// Whether the output `newname` may take its place, after telling the user
// why not.
bool placeClaimed(platform::OutputStatus status, const std::string& newname,
                  const Console& console) {
  switch (status) {
    case platform::OutputStatus::created:
      return true;
    case platform::OutputStatus::exists:
      reportExistingOutput(newname, console);
      break;
    case platform::OutputStatus::is_input:
      std::fprintf(console.err, "File %s is the input file itself, aborting.\n", newname.c_str());
      break;
  }
  return false;
}

// Where one path's result goes: held for standard output, or written into a
// new output file.  Returns nothing, after telling the user why, when the
// path must stop here.
std::unique_ptr<ResultSink> chooseOutput(const std::string& fpath, const File& srcfile,
                                         const Settings& settings, const ActionSetup& setup,
                                         const Console& console) {
  if (settings.to_stdout) {
    return holdFor(File::borrow(console.out));
  }
  const std::string newname = outputPath(fpath, setup.prefix);
  platform::Output output = platform::createOutput(newname, srcfile, settings.force_overwrite);
  if (!placeClaimed(output.status, newname, console)) {
    return nullptr;
  }
  return writeInto(std::move(output.file));
}

// How a path's turn ends the run: with a status, or not at all.
using RunEnd = std::optional<int>;

// Delivers the complete result.  Another file that took the output's name
// while the run went on is an existing output too, found late.
RunEnd deliver(ResultSink& result, const std::string& fpath, const ActionSetup& setup,
               const Console& console) {
  if (!result.complete()) {
    reportExistingOutput(outputPath(fpath, setup.prefix), console);
    return 1;
  }
  return std::nullopt;
}

// Handles the path at its turn from the start, with the input `srcfile`.
RunEnd handleAtTurn(const std::string& fpath, File& srcfile, const Settings& settings,
                    const ActionSetup& setup, const Console& console) {
  // The output is claimed before the input is read: a taken name stops the
  // run before any work is done, and a run that is cut short leaves the
  // empty file there, so that the next run without --force stops at it.
  const std::unique_ptr<ResultSink> result = chooseOutput(fpath, srcfile, settings, setup, console);
  if (!result) {
    return 1;
  }
  try {
    ProgressMeter meter(platform::isTerminal(console.err) ? console.err : nullptr);
    runAction(
        setup, srcfile, *result,
        [&meter](std::uint64_t done, std::uint64_t total) { meter.update(done, total); },
        setup.processors);
  } catch (const qorlib::torva::TORVAException&) {
    if (!setup.decompress) {
      throw;
    }
    std::fputs("Skipping, not a TORVA file.\n", console.err);
    return std::nullopt;
  }
  srcfile.close();
  return deliver(*result, fpath, setup, console);
}

// A path's result made ahead of its turn, not yet delivered, and the stamp
// of its input as it was before it was read.
struct Prepared {
  platform::FileStamp stamp;
  std::unique_ptr<ResultSink> result;
};

// The work ahead ends early when the run does not need it any more.
struct WorkCancelled {};

// Makes the path's result ahead of its turn, on one thread, into a
// temporary that claims no name (or held for standard output).
AheadOutcome<Prepared> prepareAhead(const std::string& fpath, const Settings& settings,
                                    const ActionSetup& setup, const Console& console,
                                    const std::atomic<bool>& cancelled) {
  // What is read ahead must read the same at the path's turn: a pipe or a
  // device is read at its turn only.
  const std::optional<File> opened = platform::openRegularInput(fpath);
  if (!opened) {
    return {};
  }
  const File& input = *opened;
  Prepared prepared{platform::stampOf(input), nullptr};
  if (takesSeveralThreads(setup, prepared.stamp.size)) {
    return {std::nullopt, true};
  }
  prepared.result =
      settings.to_stdout
          ? holdFor(File::borrow(console.out))
          : writeInto(platform::createTemporaryOutput(outputPath(fpath, setup.prefix), input));
  runAction(
      setup, input, *prepared.result,
      [&cancelled](std::uint64_t, std::uint64_t) {
        if (cancelled) {
          throw WorkCancelled{};
        }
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
                       const Settings& settings, const ActionSetup& setup, const Console& console) {
  const platform::OutputStatus status =
      prepared.result->claimPlace(srcfile, settings.force_overwrite);
  if (!placeClaimed(status, outputPath(fpath, setup.prefix), console)) {
    return 1;
  }
  srcfile.close();
  return deliver(*prepared.result, fpath, setup, console);
}

// At most this many paths are worked on ahead at once, each within the
// streaming memory bound; that many more wait, done, for their turns.
constexpr unsigned kMostWorkers = 16;

// The work ahead on the paths of a run of several, on every processor the
// process may use; none where only one may be used, or where the process's
// address space is limited.
std::unique_ptr<WorkAhead<Prepared>> startWorkAhead(const Settings& settings,
                                                    const ActionSetup& setup,
                                                    const Console& console) {
  if (settings.files.size() < 2 || setup.processors < 2 || platform::addressSpaceLimited()) {
    return nullptr;
  }
  const unsigned workers = std::min(setup.processors, kMostWorkers);
  return std::make_unique<WorkAhead<Prepared>>(
      settings.files.size(), workers, std::size_t{2} * workers,
      [&settings, &setup, &console](std::size_t index, const std::atomic<bool>& cancelled) {
        return prepareAhead(settings.files[index], settings, setup, console, cancelled);
      });
}

}  // namespace

int processFiles(const Settings& settings, const Console& console) {
  const ActionSetup setup = chooseAction(settings);
  // Made after what its work refers to, so that it goes first: it stops the
  // work ahead on paths whose turns never come and removes their temporaries.
  const std::unique_ptr<WorkAhead<Prepared>> ahead = startWorkAhead(settings, setup, console);
  for (std::size_t index = 0; index < settings.files.size(); ++index) {
    const std::string& fpath = settings.files[index];
    std::fprintf(console.err, "%s%s\n", setup.message, fpath.c_str());
    if (!platform::exists(fpath)) {
      std::fprintf(console.err, "No such file or directory: %s\n", fpath.c_str());
      return 2;
    }
    File srcfile = platform::openInput(fpath);
    std::optional<Prepared> prepared = ahead ? ahead->take(index) : std::nullopt;
    if (prepared && prepared->stamp != platform::stampOf(srcfile)) {
      prepared.reset();  // made from an input that changed since
    }
    const auto atTurn = [&] { return handleAtTurn(fpath, srcfile, settings, setup, console); };
    RunEnd end;
    if (prepared) {
      end = deliverPrepared(*prepared, fpath, srcfile, settings, setup, console);
    } else if (ahead) {
      // The path is done now, as it is, on every processor.
      end = ahead->alone(index, atTurn);
    } else {
      end = atTurn();
    }
    if (end) {
      return *end;
    }
  }
  return 0;
}

}  // namespace torvatool
