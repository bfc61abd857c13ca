#include "torvatool/driver.h"

#include <cstdio>
#include <functional>
#include <string>

#include "qorlib/buffer.h"
#include "qorlib/io/file.h"
#include "qorlib/torva/container.h"
#include "qorlib/torva/header.h"
#include "torvatool/output_path.h"
#include "torvatool/platform.h"

namespace torvatool {
namespace {

using qorlib::ByteBuffer;
using qorlib::io::File;

// What the chosen action is, decided once before the first path.
struct ActionSetup {
  bool decompress;
  std::string prefix;
  const char* message;
  std::function<ByteBuffer(File)> action_func;
};

ActionSetup chooseAction(const Settings& settings) {
  ActionSetup setup;
  setup.decompress = settings.cli_action == Action::decompress;
  if (setup.decompress) {
    setup.prefix = "untorva_";
    setup.message = "Decompressing ";
    setup.action_func = [](File input) { return qorlib::torva::uncompressTORVAfile(input); };
  } else {
    setup.prefix = "torva_";
    setup.message = "Compressing ";
    const std::int32_t level = settings.compression_level;
    setup.action_func = [level](File input) {
      return qorlib::torva::compressTORVAfile(input, level);
    };
  }
  if (!settings.prefix.empty()) {
    setup.prefix = settings.prefix;
  }
  return setup;
}

void writeLine(std::FILE* stream, const char* format, const std::string& value) {
  std::fprintf(stream, format, value.c_str());
}

// The output for one path: a fresh file, or standard output.  Returns an
// unopened handle, after telling the user why, when the path must stop here.
File chooseOutput(const std::string& fpath, const File& srcfile, const Settings& settings,
                  const ActionSetup& setup, const Console& console) {
  if (settings.to_stdout) {
    return File::borrow(console.out);
  }
  const std::string newname = outputPath(fpath, setup.prefix);
  platform::Output output = platform::createOutput(newname, srcfile, settings.force_overwrite);
  switch (output.status) {
    case platform::OutputStatus::created:
      break;
    case platform::OutputStatus::exists:
      writeLine(console.err, "File %s exists in filesystem, aborting. (use --force to overwrite)\n",
                newname);
      break;
    case platform::OutputStatus::is_input:
      writeLine(console.err, "File %s is the input file itself, aborting.\n", newname);
      break;
  }
  return output.file;
}

}  // namespace

int processFiles(const Settings& settings, const Console& console) {
  const ActionSetup setup = chooseAction(settings);
  for (const std::string& fpath : settings.files) {
    std::fprintf(console.err, "%s%s\n", setup.message, fpath.c_str());
    if (!platform::exists(fpath)) {
      writeLine(console.err, "No such file or directory: %s\n", fpath);
      return 2;
    }
    File srcfile = platform::openInput(fpath);
    File dstfile = chooseOutput(fpath, srcfile, settings, setup, console);
    if (!dstfile.isOpen()) {
      return 1;
    }
    ByteBuffer dstdata;
    try {
      dstdata = setup.action_func(srcfile);
    } catch (const qorlib::torva::TORVAException&) {
      if (!setup.decompress) {
        throw;
      }
      std::fputs("Skipping, not a TORVA file.\n", console.err);
      continue;
    }
    srcfile.close();
    dstfile.rawWrite(dstdata);
    if (!settings.to_stdout) {
      dstfile.close();
    }
  }
  return 0;
}

}  // namespace torvatool
