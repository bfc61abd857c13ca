// The progress line shown on a terminal while a long file is handled.
#ifndef TORVATOOL_PROGRESS_METER_H_
#define TORVATOOL_PROGRESS_METER_H_

#include <cstdint>
#include <cstdio>
#include <functional>

namespace torvatool {

// Once a file has taken more than a second, shows one line on `terminal`
// that is redrawn in place: the percentage done, the speed in MB/s and the
// time left.  The line is erased when the meter is finished or destroyed, so
// that the terminal shows what it would without the meter.  With a null
// `terminal` the meter writes nothing at all.
class ProgressMeter {
 public:
  // Seconds from an arbitrary start, never going back.
  using Clock = std::function<double()>;

  explicit ProgressMeter(std::FILE* terminal, Clock clock = steadySeconds);
  ~ProgressMeter();
  ProgressMeter(const ProgressMeter&) = delete;
  ProgressMeter& operator=(const ProgressMeter&) = delete;

  // `done` of `total` bytes are read.
  void update(std::uint64_t done, std::uint64_t total);
  // Erases the line, if one is shown.
  void finish();

  static double steadySeconds();

 private:
  void draw(std::uint64_t done, std::uint64_t total, double elapsed);

  std::FILE* terminal_;
  Clock clock_;
  double start_;
  double last_drawn_ = -1;
  bool shown_ = false;
};

}  // namespace torvatool

#endif  // TORVATOOL_PROGRESS_METER_H_
