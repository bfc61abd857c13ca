#include "torvatool/driver.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "qorlib/io/file.h"
#include "qorlib/torva/header.h"
#include "qorlib/torva/stream.h"
#include "torvatool/output_path.h"
#include "torvatool/platform.h"
#include "torvatool/progress_meter.h"
#include "torvatool/result_sink.h"

namespace torvatool {
namespace {

using qorlib::io::File;

// Runs the action on the input, putting its result into the sink and
// telling the progress meter how far the reading got.
using ActionFunc = std::function<void(const File& input, ResultSink& result, ProgressMeter& meter)>;

// What the chosen action is, decided once before the first path.
struct ActionSetup {
  bool decompress;
  std::string prefix;
  const char* message;
  ActionFunc action_func;
};

qorlib::torva::ReadProgress progressOf(ProgressMeter& meter) {
  return [&meter](std::uint64_t done, std::uint64_t total) { meter.update(done, total); };
}

void pack(const File& input, int level, unsigned threads, ResultSink& result,
          ProgressMeter& meter) {
  // The header states sizes that are known only at the end: room is kept for
  // it in front, and it is written there last.
  const decltype(qorlib::torva::writeTORVAheader(0, 0)) no_header_yet{};
  result.append(no_header_yet);
  const qorlib::torva::ContainerSizes sizes = qorlib::torva::compressTORVAstream(
      input, level, [&](std::span<const std::uint8_t> piece) { result.append(piece); },
      progressOf(meter), threads);
  result.overwrite(0,
                   qorlib::torva::writeTORVAheader(sizes.compressed_size, sizes.uncompressed_size));
}

void unpack(const File& input, unsigned threads, ResultSink& result, ProgressMeter& meter) {
  qorlib::torva::uncompressTORVAstream(
      input, [&](std::span<const std::uint8_t> piece) { result.append(piece); }, progressOf(meter),
      threads);
}

ActionSetup chooseAction(const Settings& settings) {
  ActionSetup setup;
  setup.decompress = settings.cli_action == Action::decompress;
  // Every processor the process may use packs.  Unpacking stays on one
  // thread for now: on several, the calling thread still fills in every
  // byte the chunks could not know, and the whole costs more than it saves.
  const unsigned threads = platform::usableProcessors();
  constexpr unsigned kUnpackingThreads = 1;
  if (setup.decompress) {
    setup.prefix = "untorva_";
    setup.message = "Decompressing ";
    setup.action_func = [](const File& input, ResultSink& result, ProgressMeter& meter) {
      unpack(input, kUnpackingThreads, result, meter);
    };
  } else {
    setup.prefix = "torva_";
    setup.message = "Compressing ";
    const std::int32_t level = settings.compression_level;
    setup.action_func = [level, threads](const File& input, ResultSink& result,
                                         ProgressMeter& meter) {
      pack(input, level, threads, result, meter);
    };
  }
  if (!settings.prefix.empty()) {
    setup.prefix = settings.prefix;
  }
  return setup;
}

void reportExistingOutput(const std::string& newname, const Console& console) {
  std::fprintf(console.err, "File %s exists in filesystem, aborting. (use --force to overwrite)\n",
               newname.c_str());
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
  switch (output.status) {
    case platform::OutputStatus::created:
      return writeInto(std::move(output.file));
    case platform::OutputStatus::exists:
      reportExistingOutput(newname, console);
      break;
    case platform::OutputStatus::is_input:
      std::fprintf(console.err, "File %s is the input file itself, aborting.\n", newname.c_str());
      break;
  }
  return nullptr;
}

}  // namespace

int processFiles(const Settings& settings, const Console& console) {
  const ActionSetup setup = chooseAction(settings);
  std::FILE* terminal = platform::isTerminal(console.err) ? console.err : nullptr;
  for (const std::string& fpath : settings.files) {
    std::fprintf(console.err, "%s%s\n", setup.message, fpath.c_str());
    if (!platform::exists(fpath)) {
      std::fprintf(console.err, "No such file or directory: %s\n", fpath.c_str());
      return 2;
    }
    File srcfile = platform::openInput(fpath);
    // The output is claimed before the input is read: a taken name stops the
    // run before any work is done, and a run that is cut short leaves the
    // empty file there, so that the next run without --force stops at it.
    const std::unique_ptr<ResultSink> result =
        chooseOutput(fpath, srcfile, settings, setup, console);
    if (!result) {
      return 1;
    }
    try {
      ProgressMeter meter(terminal);
      setup.action_func(srcfile, *result, meter);
    } catch (const qorlib::torva::TORVAException&) {
      if (!setup.decompress) {
        throw;
      }
      std::fputs("Skipping, not a TORVA file.\n", console.err);
      continue;
    }
    srcfile.close();
    // Another file that took the output's name while the run went on is an
    // existing output too, found late.
    if (!result->complete()) {
      reportExistingOutput(outputPath(fpath, setup.prefix), console);
      return 1;
    }
  }
  return 0;
}

}  // namespace torvatool
