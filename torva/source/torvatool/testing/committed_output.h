// For tests of the platform layer on every system: an output shows its
// result under its name only once it is committed.
#ifndef TORVATOOL_TESTING_COMMITTED_OUTPUT_H_
#define TORVATOOL_TESTING_COMMITTED_OUTPUT_H_

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "gtest/gtest.h"
#include "torvatool/platform.h"
#include "torvatool/testing/input_folder.h"

namespace torvatool::testing {

class CommittedOutputTest : public InputFolderTest {
 protected:
  // Makes the output "out" from the input twice.  Abandoned, it leaves the
  // claimed name empty and no temporary; committed, it holds what was
  // written, at its start and after its end.  While an output is open the
  // folder holds `names_while_open` names: the input, "out" and the
  // temporary, if that has a name.
  void expectResultOnlyWhenCommitted(std::size_t names_while_open) const {
    const std::uint8_t result[] = {'r', 'e', 's', 'u', 'l', 't'};
    {
      auto output = platform::createOutput(path("out"), input(), false);
      ASSERT_EQ(output.status, platform::OutputStatus::created);
      EXPECT_EQ(output.file->append(result), sizeof result);
      EXPECT_EQ(listing().size(), names_while_open);
    }
    EXPECT_EQ(listing(), (std::set<std::string>{"input", "out"}));
    EXPECT_EQ(read("out"), "");

    auto output = platform::createOutput(path("out"), input(), true);
    ASSERT_EQ(output.status, platform::OutputStatus::created);
    EXPECT_EQ(output.file->append(result), sizeof result);
    const std::uint8_t capital[] = {'R'};
    EXPECT_EQ(output.file->writeAt(0, capital), 1u);
    EXPECT_EQ(output.file->append(capital), 1u);  // after the end, not after the capital
    EXPECT_EQ(read("out"), "");
    EXPECT_TRUE(output.file->commit());
    EXPECT_EQ(read("out"), "ResultR");
    EXPECT_EQ(listing(), (std::set<std::string>{"input", "out"}));
  }
};

}  // namespace torvatool::testing

#endif  // TORVATOOL_TESTING_COMMITTED_OUTPUT_H_
