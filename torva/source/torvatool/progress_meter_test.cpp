#include "torvatool/progress_meter.h"

#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "torvatool/testing/memory_stream.h"

namespace {

using ::testing::EndsWith;
using torvatool::Progress;
using torvatool::ProgressMeter;
using torvatool::RunTally;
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

// A run of several files: the files done, the bytes, the speed and the time
// left, all over the run; nothing before a second, erased at the end.
TEST(ProgressMeterTest, ARunShowsItsFilesAndBytes) {
  MemoryStream terminal;
  double now = 0;
  {
    ProgressMeter meter(terminal.file(), [&] { return now; });
    now = 0.9;
    meter.update(Progress{5'000'000, 50'000'000, 1, 10});
    EXPECT_EQ(terminal.text(), "");
    now = 2.0;
    meter.update(Progress{10'000'000, 50'000'000, 3, 10});
    EXPECT_EQ(terminal.text(), "\r\033[K3 of 10 files  10.0 of 50.0 MB  5.0 MB/s  0:08 left");
  }
  EXPECT_THAT(terminal.text(), EndsWith(" left\r\033[K"));
}

// What is written above the line leaves the line below it: erased before,
// drawn again after, as it stands then.  Before the line shows, and once it
// is finished, only the writing happens.
TEST(ProgressMeterTest, WritingAboveTheLineKeepsItBelow) {
  MemoryStream terminal;
  double now = 0;
  ProgressMeter meter(terminal.file(), [&] { return now; });
  const auto write = [&](const char* text, const Progress& progress) {
    meter.above([&] { std::fputs(text, terminal.file()); }, progress);
  };
  write("Compressing a\n", Progress{1'000'000, 6'000'000, 0, 2});
  now = 1.5;
  meter.update(Progress{3'000'000, 6'000'000, 0, 2});
  write("Compressing b\n", Progress{4'500'000, 6'000'000, 1, 2});
  meter.finish();
  write("Failed\n", Progress{6'000'000, 6'000'000, 2, 2});
  EXPECT_EQ(terminal.text(),
            "Compressing a\n"
            "\r\033[K0 of 2 files  3.0 of 6.0 MB  2.0 MB/s  0:02 left"
            "\r\033[KCompressing b\n"
            "\r\033[K1 of 2 files  4.5 of 6.0 MB  3.0 MB/s  0:01 left"
            "\r\033[KFailed\n");
}

struct TallyStep {
  const char* what;
  std::size_t file;
  std::uint64_t read;  // bytes of `file` read so far
  bool finished;       // and `file` is done
  std::uint64_t done;  // what the tally tells then
  std::uint64_t total;
  std::size_t files_done;
};

// Sizes known ahead count from the start; a file of unknown size (0), or one
// that holds more than its size, counts what is read; a file read again
// counts once; a done file counts what was read of it.
TEST(RunTallyTest, CountsBytesReadAgainstSizesKnownAhead) {
  RunTally tally({100, 0, 50, 40});
  const TallyStep steps[] = {
      {"nothing read yet", 0, 0, false, 0, 190, 0},
      {"part of a known size", 0, 60, false, 60, 190, 0},
      {"an unknown size counts as read", 1, 30, false, 90, 220, 0},
      {"read again from the start", 0, 20, false, 90, 220, 0},
      {"read again to the end", 0, 100, true, 130, 220, 1},
      {"more than its size", 2, 70, false, 200, 240, 1},
      {"done short of its size", 3, 10, true, 210, 210, 2},
  };
  for (const TallyStep& step : steps) {
    SCOPED_TRACE(step.what);
    tally.read(step.file, step.read);
    if (step.finished) {
      tally.finished(step.file);
    }
    const Progress progress = tally.progress();
    EXPECT_EQ(progress.done, step.done);
    EXPECT_EQ(progress.total, step.total);
    EXPECT_EQ(progress.files_done, step.files_done);
    EXPECT_EQ(progress.files, 4u);
  }
}

// Files read on threads of their own, while another thread reads the tally,
// add up to what each thread read.
TEST(RunTallyTest, CountsReadsFromSeveralThreads) {
  constexpr std::size_t kFiles = 4;
  constexpr std::uint64_t kSize = 10'000;
  RunTally tally(std::vector<std::uint64_t>(kFiles, kSize));
  std::vector<std::thread> readers;
  for (std::size_t file = 0; file < kFiles; ++file) {
    readers.emplace_back([&tally, file] {
      for (std::uint64_t done = 1; done <= kSize; ++done) {
        tally.read(file, done);
      }
    });
  }
  for (Progress seen; seen.done < kFiles * kSize;) {
    seen = tally.progress();
    EXPECT_LE(seen.done, seen.total);
  }
  for (std::thread& reader : readers) {
    reader.join();
  }
  for (std::size_t file = 0; file < kFiles; ++file) {
    tally.finished(file);
  }
  const Progress progress = tally.progress();
  EXPECT_EQ(progress.done, kFiles * kSize);
  EXPECT_EQ(progress.total, kFiles * kSize);
  EXPECT_EQ(progress.files_done, kFiles);
}

}  // namespace
