#include "torvatool/progress_meter.h"

#include <string>

#include "gtest/gtest.h"
#include "torvatool/testing/memory_stream.h"

namespace {

using torvatool::ProgressMeter;
using torvatool::testing::MemoryStream;

struct Update {
  double at;  // seconds since the meter started
  std::uint64_t done;
  std::string shown;  // what the terminal receives for this update
};

// A meter on a clock that the test sets: nothing in the first second, then
// a redrawn line at most four times a second, erased at the end.
TEST(ProgressMeterTest, ShowsALineAfterASecondAndErasesIt) {
  constexpr std::uint64_t kTotal = 100'000'000;
  const Update updates[] = {
      {0.5, 10'000'000, ""},
      {1.0, 20'000'000, "\r\033[K 20%  20.0 MB/s  0:04 left"},
      {1.1, 25'000'000, ""},
      {2.0, 50'000'000, "\r\033[K 50%  25.0 MB/s  0:02 left"},
      {130.0, 99'000'000, "\r\033[K 99%  0.8 MB/s  0:02 left"},
  };
  MemoryStream terminal;
  double now = 0;
  {
    ProgressMeter meter(terminal.file(), [&] { return now; });
    std::string expected;
    for (const Update& update : updates) {
      SCOPED_TRACE(update.at);
      now = update.at;
      meter.update(update.done, kTotal);
      expected += update.shown;
      EXPECT_EQ(terminal.text(), expected);
    }
    meter.finish();
    EXPECT_EQ(terminal.text(), expected + "\r\033[K");
  }
  // Finishing again, or destroying the meter, erases nothing more.
  EXPECT_EQ(terminal.text().substr(terminal.text().size() - 4), "\r\033[K");
  EXPECT_EQ(terminal.text().find("left\r\033[K\r\033[K"), std::string::npos);
}

TEST(ProgressMeterTest, QuickFilesAndNoTerminalShowNothing) {
  MemoryStream terminal;
  double now = 0;
  {
    ProgressMeter quick(terminal.file(), [&] { return now; });
    now = 0.9;
    quick.update(1, 2);
  }
  ProgressMeter silent(nullptr, [&] { return now; });
  now = 10;
  silent.update(1, 2);
  silent.finish();
  EXPECT_EQ(terminal.text(), "");
}

}  // namespace
