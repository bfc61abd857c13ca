// Work on the items of a run done ahead of their turns, on other threads,
// while the items themselves are finished one after the other.
#ifndef TORVATOOL_WORK_AHEAD_H_
#define TORVATOOL_WORK_AHEAD_H_

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "torvatool/platform.h"

namespace torvatool {

// What the work ahead on one item gave: a result for its turn, or none (the
// item is then done at its turn as if nothing had been done ahead).  With
// `alone`, the item is to be done at its turn with nothing beside it, so no
// later item is started before then.
template <class Result>
struct AheadOutcome {
  std::optional<Result> result;
  bool alone = false;
};

// Runs the work on items 0 to count - 1 in their order, on worker threads,
// never more than `window` items (at least 1) from the one whose turn it is.  The caller
// takes each item's outcome at its turn, in order.  The work on an item
// whose turn never comes is cancelled and its outcome dropped, so nothing of
// it outlives the WorkAhead.
template <class Result>
class WorkAhead {
 public:
  // Does item `index`'s work, stopping soon once `cancelled` is true.
  // Whatever it throws counts as no result.
  using Work =
      std::function<AheadOutcome<Result>(std::size_t index, const std::atomic<bool>& cancelled)>;

  WorkAhead(std::size_t count, unsigned workers, std::size_t window, Work work)
      : slots_(window), count_(count), window_(window), work_(std::move(work)) {
    threads_.reserve(workers);
    try {
      for (unsigned i = 0; i < workers; ++i) {
        threads_.push_back(platform::startWorkerThread([this] { serve(); }));
      }
    } catch (const std::system_error&) {
      // Fewer workers, or none: then every item is done at its turn.
    }
  }

  ~WorkAhead() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
      cancelFrom(turn_);
    }
    room_.notify_all();
    for (std::thread& thread : threads_) {
      thread.join();
    }
  }

  WorkAhead(const WorkAhead&) = delete;
  WorkAhead& operator=(const WorkAhead&) = delete;

  // Item `index`'s result, once its work is done; call for 0, 1, ... as each
  // item's turn comes.  While it waits for the work, `waiting` (if any) is
  // called every `every`, with nothing locked.
  std::optional<Result> take(std::size_t index, const std::function<void()>& waiting = {},
                             std::chrono::duration<double> every = {}) {
    {
      const std::lock_guard lock(mutex_);
      turn_ = index;
    }
    room_.notify_all();  // the window moved on
    std::unique_lock lock(mutex_);
    if (threads_.empty()) {
      return std::nullopt;
    }
    Slot& slot = slotOf(index);
    const auto done = [&] { return slot.state == State::done; };
    if (!waiting) {
      done_.wait(lock, done);
    } else {
      while (!done_.wait_for(lock, every, done)) {
        lock.unlock();
        waiting();
        lock.lock();
      }
    }
    slot.state = State::waiting;  // for the item `window` on
    return std::exchange(slot.result, std::nullopt);
  }

  // Does item `index` by `turn` with nothing beside it: the work on later
  // items is cancelled and dropped first, and starts again once `turn`
  // returns.  Returns what `turn` returns.
  template <class Turn>
  auto alone(std::size_t index, Turn&& turn) {
    {
      std::unique_lock lock(mutex_);
      paused_ = true;
      cancelFrom(index + 1);
      done_.wait(lock, [&] { return !runningFrom(index + 1); });
      for (std::size_t i = index + 1; i < next_; ++i) {
        slotOf(i).result.reset();
        slotOf(i).state = State::waiting;
        slotOf(i).cancelled = false;
      }
      next_ = index + 1;
      alone_at_ = kNone;
    }
    auto outcome = std::forward<Turn>(turn)();
    {
      const std::lock_guard lock(mutex_);
      paused_ = false;
    }
    room_.notify_all();
    return outcome;
  }

 private:
  enum class State { waiting, running, done };

  struct Slot {
    State state = State::waiting;
    std::optional<Result> result;
    std::atomic<bool> cancelled{false};
  };

  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

  // The items in work or done, from the one whose turn it is, are fewer
  // than the window: each has a slot of its own.
  Slot& slotOf(std::size_t item) { return slots_[item % window_]; }

  // Call with the mutex held.
  bool mayStart() const {
    return !paused_ && next_ < count_ && next_ < turn_ + window_ && next_ <= alone_at_;
  }

  // Call with the mutex held.
  void cancelFrom(std::size_t first) {
    for (std::size_t i = first; i < next_; ++i) {
      slotOf(i).cancelled = true;
    }
  }

  // Call with the mutex held.
  bool runningFrom(std::size_t first) {
    for (std::size_t i = first; i < next_; ++i) {
      if (slotOf(i).state == State::running) {
        return true;
      }
    }
    return false;
  }

  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      room_.wait(lock, [this] { return stopping_ || mayStart(); });
      if (stopping_) {
        return;
      }
      const std::size_t index = next_++;
      Slot& slot = slotOf(index);
      slot.state = State::running;
      lock.unlock();
      AheadOutcome<Result> outcome;
      try {
        outcome = work_(index, slot.cancelled);
      } catch (...) {
        // No result: the item is done at its turn, and fails there if it must.
        outcome = {};
      }
      lock.lock();
      slot.result = std::move(outcome.result);
      slot.state = State::done;
      if (outcome.alone) {
        alone_at_ = std::min(alone_at_, index);
      }
      // The caller waits for the item whose turn it is, or, pausing, for
      // every item to stop; any other item is not worth waking it for.
      const bool awaited = index == turn_ || paused_;
      // Woken while the lock is still held, the caller would only wait for it.
      lock.unlock();
      if (awaited) {
        done_.notify_all();
      }
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable done_;  // an item's work ended: the caller waits on it
  std::condition_variable room_;  // an item may start: the workers wait on it
  std::vector<Slot> slots_;
  const std::size_t count_;
  const std::size_t window_;
  const Work work_;
  std::size_t turn_ = 0;          // the item whose turn it is
  std::size_t next_ = 0;          // the next item to start
  std::size_t alone_at_ = kNone;  // an item to be done alone, not passed before its turn
  bool paused_ = false;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace torvatool

#endif  // TORVATOOL_WORK_AHEAD_H_
