#include "torvatool/progress_meter.h"

#include <chrono>
#include <cmath>

namespace torvatool {
namespace {

// A file quicker than this shows no line at all; after it, the line is
// redrawn at most this often, which reads as smooth and costs nothing.
constexpr double kFirstShowAfter = 1.0;
constexpr double kRedrawEvery = 0.25;
// Returns to the start of the line and clears it.
constexpr const char* kErase = "\r\033[K";

}  // namespace

ProgressMeter::ProgressMeter(std::FILE* terminal, Clock clock)
    : terminal_(terminal), clock_(std::move(clock)), start_(terminal_ ? clock_() : 0) {}

ProgressMeter::~ProgressMeter() {
  finish();
}

double ProgressMeter::steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void ProgressMeter::update(std::uint64_t done, std::uint64_t total) {
  if (terminal_ == nullptr) {
    return;
  }
  const double elapsed = clock_() - start_;
  if (elapsed < kFirstShowAfter || (shown_ && elapsed - last_drawn_ < kRedrawEvery)) {
    return;
  }
  draw(done, total, elapsed);
  last_drawn_ = elapsed;
}

void ProgressMeter::finish() {
  if (shown_) {
    std::fputs(kErase, terminal_);
    shown_ = false;
  }
}

void ProgressMeter::draw(std::uint64_t done, std::uint64_t total, double elapsed) {
  const double fraction = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
  const double bytes_per_second = static_cast<double>(done) / elapsed;
  const double seconds_left =
      bytes_per_second > 0 ? static_cast<double>(total - done) / bytes_per_second : 0;
  const auto whole_seconds = static_cast<long long>(std::ceil(seconds_left));
  std::fprintf(terminal_, "%s%3d%%  %.1f MB/s  %lld:%02lld left", kErase,
               static_cast<int>(fraction * 100), bytes_per_second / 1e6, whole_seconds / 60,
               whole_seconds % 60);
  std::fflush(terminal_);
  shown_ = true;
}

}  // namespace torvatool
