/*
 * Draws a progress line in place on a terminal and keeps the byte counts of a run of files.
 * RunTally gathers counts from reading threads under its mutex and hands out Progress snapshots,
 * which ProgressMeter::update turns into a line when one is due. The meter has no lock of its own,
 * so calls to it must not overlap.
 */
#include "torvatool/progress_meter.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace torvatool {
namespace {

// A meter quicker than this shows no line at all.
constexpr double kFirstShowAfter = 1.0;
// Returns to the start of the line and clears it.
constexpr const char* kErase = "\r\033[K";
constexpr double kBytesPerMB = 1e6;

double megabytes(std::uint64_t bytes) {
  return static_cast<double>(bytes) / kBytesPerMB;
}

// What the line tells first: the files and bytes of a run, or the
// percentage of a single file.
std::string headOf(const Progress& progress) {
  char head[96];
  if (progress.files == 0) {
    // An empty file counts as complete, which avoids dividing by zero. The cast below truncates,
    // so 999 of 1000 bytes shows 99%.
    const double fraction = progress.total == 0 ? 1.0
                                                : static_cast<double>(progress.done) /
                                                      static_cast<double>(progress.total);
    std::snprintf(head, sizeof head, "%3d%%", static_cast<int>(fraction * 100));
  } else {
    std::snprintf(head, sizeof head, "%zu of %zu files  %.1f of %.1f MB", progress.files_done,
                  progress.files, megabytes(progress.done), megabytes(progress.total));
  }
  return head;
}

}  // namespace

ProgressMeter::ProgressMeter(std::FILE* terminal, Clock clock)
    : terminal_(terminal), clock_(std::move(clock)), start_(terminal_ ? clock_() : 0) {}

ProgressMeter::~ProgressMeter() {
  finish();
}

double ProgressMeter::steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void ProgressMeter::update(const Progress& progress) {
  if (terminal_ == nullptr) {
    return;
  }
  const double elapsed = clock_() - start_;
  // The redraw limit applies only while a line is shown: after a draw at 1.0 s, an update at 1.1 s
  // is skipped and one at 1.25 s draws.
  if (elapsed < kFirstShowAfter || (shown_ && elapsed - last_drawn_ < kRedrawEvery)) {
    return;
  }
  draw(progress, elapsed);
}

void ProgressMeter::finish() {
  // shown_ is set only by draw(), so a null terminal is never written to and a second call does
  // nothing.
  if (shown_) {
    std::fputs(kErase, terminal_);
    shown_ = false;
  }
}

void ProgressMeter::draw(const Progress& progress, double elapsed) {
  const double bytes_per_second = static_cast<double>(progress.done) / elapsed;
  // The average speed since the start gives the estimate: 30 of 90 MB in 10 s is 3 MB/s, so 0:20
  // left.
  const double seconds_left =
      bytes_per_second > 0 ? static_cast<double>(progress.total - progress.done) / bytes_per_second
                           : 0;
  const auto whole_seconds = static_cast<long long>(std::ceil(seconds_left));
  char tail[64];
  std::snprintf(tail, sizeof tail, "  %.1f MB/s  %lld:%02lld left", bytes_per_second / kBytesPerMB,
                whole_seconds / 60, whole_seconds % 60);
  std::fprintf(terminal_, "%s%s%s", kErase, headOf(progress).c_str(), tail);
  // The line has no newline, so it is flushed explicitly.
  std::fflush(terminal_);
  shown_ = true;
  last_drawn_ = elapsed;
}

RunTally::RunTally(const std::vector<std::uint64_t>& sizes) {
  files_.reserve(sizes.size());
  for (const std::uint64_t size : sizes) {
    files_.push_back(File{size});
    progress_.total += size;
  }
  progress_.files = sizes.size();
}

void RunTally::read(std::size_t index, std::uint64_t done) {
  const std::lock_guard lock(mutex_);
  File& file = files_[index];
  // A repeated reading adds nothing until it passes the furthest point reached before.
  if (done <= file.read) {
    return;
  }
  // An unfinished file adds the larger of its size and its bytes read to the total: size 100 read
  // to 130 raises it by 30.
  progress_.total += std::max(done, file.size) - std::max(file.read, file.size);
  progress_.done += done - file.read;
  file.read = done;
}

void RunTally::finished(std::size_t index) {
  const std::lock_guard lock(mutex_);
  File& file = files_[index];
  // A file of size 100 that ended at 80 takes 20 off the total. Call this once per file, since
  // each call raises files_done.
  progress_.total -= std::max(file.read, file.size) - file.read;
  file.size = file.read;
  ++progress_.files_done;
}

Progress RunTally::progress() const {
  // Copying under the lock keeps the counts consistent with each other.
  const std::lock_guard lock(mutex_);
  return progress_;
}

}  // namespace torvatool
