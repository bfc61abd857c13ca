// The progress line shown on a terminal while a long file, or a long run of
// files, is handled, and the tally of a run's bytes behind it.
#ifndef TORVATOOL_PROGRESS_METER_H_
#define TORVATOOL_PROGRESS_METER_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace torvatool {

// How far the reading got.
struct Progress {
  std::uint64_t done = 0;   // bytes read
  std::uint64_t total = 0;  // bytes to read in all
  // Of a run of several files: how many are done, of how many.  A single
  // file (`files` 0) shows the percentage of its bytes instead.
  std::size_t files_done = 0;
  std::size_t files = 0;
};

// Once it has been running for more than a second, shows one line on
// `terminal` that is redrawn in place: how far the reading got, the speed in
// MB/s and the time left.  The line is erased when the meter is finished or
// destroyed, so that the terminal shows what it would without the meter.
// With a null `terminal` the meter writes nothing at all.
class ProgressMeter {
 public:
  // Seconds from an arbitrary start, never going back.
  using Clock = std::function<double()>;

  // The line is redrawn at most this often, in seconds.
  static constexpr double kRedrawEvery = 0.25;

  explicit ProgressMeter(std::FILE* terminal, Clock clock = steadySeconds);
  ~ProgressMeter();
  ProgressMeter(const ProgressMeter&) = delete;
  ProgressMeter& operator=(const ProgressMeter&) = delete;

  // `done` of `total` bytes of a single file are read.
  void update(std::uint64_t done, std::uint64_t total) { update(Progress{done, total}); }
  void update(const Progress& progress);

  // Calls `write`, which writes whole lines to the terminal, with the line
  // erased, and then draws the line again as `progress` tells: it only ever
  // sits below them.
  template <class Write>
  void above(Write&& write, const Progress& progress) {
    const bool was_shown = shown_;
    finish();
    std::forward<Write>(write)();
    if (was_shown) {
      draw(progress, clock_() - start_);
    }
  }

  // Erases the line, if one is shown.
  void finish();

  static double steadySeconds();

 private:
  void draw(const Progress& progress, double elapsed);

  std::FILE* terminal_;
  Clock clock_;
  double start_;
  double last_drawn_ = -1;
  bool shown_ = false;
};

// The bytes read of a run of several files, told by whichever thread reads
// them, against the files' sizes as known ahead.  A file whose size is not
// known ahead (0) counts its bytes as they are read; one that holds more
// than its size counts what it holds, and once done a file counts what was
// read of it.  A file read again, after a first reading was dropped, counts
// once.
class RunTally {
 public:
  explicit RunTally(const std::vector<std::uint64_t>& sizes);

  // `done` bytes of file `index` are read so far.
  void read(std::size_t index, std::uint64_t done);
  // File `index` is done.
  void finished(std::size_t index);

  Progress progress() const;

 private:
  struct File {
    std::uint64_t size;
    std::uint64_t read = 0;
  };

  mutable std::mutex mutex_;
  std::vector<File> files_;
  Progress progress_;
};

}  // namespace torvatool

#endif  // TORVATOOL_PROGRESS_METER_H_
