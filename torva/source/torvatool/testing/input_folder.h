// For tests of the platform layer: the scratch folder of scratch_folder.h,
// set up with one file, "input", whose bytes are "input", for the outputs
// that a test makes from it.
#ifndef TORVATOOL_TESTING_INPUT_FOLDER_H_
#define TORVATOOL_TESTING_INPUT_FOLDER_H_

#include <filesystem>
#include <string>

#include "torvatool/platform.h"
#include "torvatool/testing/scratch_folder.h"
#include "torvatool/testing/utf8.h"

namespace torvatool::testing {

class InputFolderTest : public ScratchFolderTest {
 protected:
  void SetUp() override {
    ScratchFolderTest::SetUp();
    write("input", "input");
  }

  // The path of `name` in the folder, as the tool holds paths.
  std::string path(const std::filesystem::path& name) const { return utf8(file(name)); }

  // The input, opened as the tool opens what it reads.
  qorlib::io::File input() const { return platform::openInput(path("input")); }
};

}  // namespace torvatool::testing

#endif  // TORVATOOL_TESTING_INPUT_FOLDER_H_
