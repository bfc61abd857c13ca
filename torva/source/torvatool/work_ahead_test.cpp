#include "torvatool/work_ahead.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace torvatool {
namespace {

// Counts the results alive, so that a test sees every dropped one go.
class Alive {
 public:
  explicit Alive(std::atomic<int>& count) : count_(count) { ++count_; }
  ~Alive() { --count_; }
  Alive(const Alive&) = delete;
  Alive& operator=(const Alive&) = delete;

 private:
  std::atomic<int>& count_;
};

struct Counted {
  std::size_t item;
  std::unique_ptr<Alive> alive;
};

Counted counted(std::size_t item, std::atomic<int>& alive) {
  return {item, std::make_unique<Alive>(alive)};
}

// Records the work done: how often each item was started, and how many
// items were in work at once at most.
struct WorkLog {
  explicit WorkLog(std::size_t count) : starts(count) {}
  std::mutex mutex;
  std::vector<int> starts;
  std::atomic<int> running{0};
  std::atomic<int> alive{0};

  void started(std::size_t item) {
    const std::lock_guard lock(mutex);
    ++starts[item];
  }
  int startsOf(std::size_t item) {
    const std::lock_guard lock(mutex);
    return starts[item];
  }
};

using Ahead = WorkAhead<Counted>;

// Work that takes a moment per item, gives its index, and ends early when
// cancelled.
Ahead::Work countedWork(WorkLog& log) {
  return [&log](std::size_t item, const std::atomic<bool>& cancelled) {
    log.started(item);
    ++log.running;
    for (int i = 0; i < 20 && !cancelled; ++i) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    --log.running;
    return AheadOutcome<Counted>{counted(item, log.alive)};
  };
}

TEST(WorkAheadTest, EveryItemsResultComesAtItsTurnInOrder) {
  for (const unsigned workers : {1U, 2U, 4U}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    constexpr std::size_t kItems = 40;
    WorkLog log(kItems);
    {
      Ahead ahead(kItems, workers, std::size_t{2} * workers, countedWork(log));
      for (std::size_t item = 0; item < kItems; ++item) {
        const std::optional<Counted> result = ahead.take(item);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->item, item);
        EXPECT_EQ(log.startsOf(item), 1);
      }
    }
    EXPECT_EQ(log.alive, 0);
  }
}

// No item is started further than the window from the one whose turn it
// is, however slow the turns are.
TEST(WorkAheadTest, NoItemStartsBeyondTheWindow) {
  constexpr std::size_t kItems = 12;
  constexpr std::size_t kWindow = 3;
  WorkLog log(kItems);
  Ahead ahead(kItems, 4, kWindow, countedWork(log));
  for (std::size_t item = 0; item < kItems; ++item) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (std::size_t later = item + kWindow; later < kItems; ++later) {
      EXPECT_EQ(log.startsOf(later), 0) << "item " << later << " at the turn of " << item;
    }
    EXPECT_TRUE(ahead.take(item).has_value());
  }
}

// An item done alone has nothing beside it: the work on later items is
// dropped before its turn runs and done again after it.
TEST(WorkAheadTest, AnItemDoneAloneRunsWithNothingBesideIt) {
  constexpr std::size_t kItems = 10;
  WorkLog log(kItems);
  {
    Ahead ahead(kItems, 2, 4, countedWork(log));
    ASSERT_TRUE(ahead.take(0).has_value());
    ASSERT_TRUE(ahead.take(1).has_value());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // items 2-4 done ahead
    const int alive_before = log.alive;
    EXPECT_GE(alive_before, 1);
    const int running = ahead.alone(1, [&] { return log.running.load(); });
    EXPECT_EQ(running, 0);
    for (std::size_t item = 2; item < kItems; ++item) {
      ASSERT_TRUE(ahead.take(item).has_value());
    }
    EXPECT_GE(log.startsOf(2), 2);  // dropped, and done again after the turn
  }
  EXPECT_EQ(log.alive, 0);
}

// An item done alone waits until the work on later items, still going on
// when its turn comes, has stopped.
TEST(WorkAheadTest, AnItemDoneAloneWaitsForTheWorkOnLaterItemsToStop) {
  constexpr std::size_t kItems = 4;
  WorkLog log(kItems);
  std::atomic<bool> turn_done{false};
  {
    Ahead ahead(kItems, 2, 4, [&](std::size_t item, const std::atomic<bool>& cancelled) {
      ++log.running;
      // The work on later items goes on until it is cancelled, up to the
      // turn done alone.
      while (item > 0 && !turn_done && !cancelled) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      --log.running;
      return AheadOutcome<Counted>{counted(item, log.alive)};
    });
    ASSERT_TRUE(ahead.take(0).has_value());
    while (log.running < 2) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    EXPECT_EQ(ahead.alone(0,
                          [&] {
                            turn_done = true;
                            return log.running.load();
                          }),
              0);
    for (std::size_t item = 1; item < kItems; ++item) {
      ASSERT_TRUE(ahead.take(item).has_value());
    }
  }
  EXPECT_EQ(log.alive, 0);
}

// While the caller waits for an item's work, it is called back now and
// then, until the work is done.
TEST(WorkAheadTest, TheCallerWaitingIsCalledBackUntilTheWorkIsDone) {
  std::atomic<bool> released{false};
  std::atomic<int> calls{0};
  std::atomic<int> alive{0};
  Ahead ahead(1, 1, 1, [&](std::size_t item, const std::atomic<bool>&) {
    // Waits for the caller's third call back, or for long enough to fail.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!released && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return AheadOutcome<Counted>{counted(item, alive)};
  });
  const auto waiting = [&] {
    if (++calls == 3) {
      released = true;
    }
  };
  ASSERT_TRUE(ahead.take(0, waiting, std::chrono::milliseconds(1)).has_value());
  EXPECT_GE(calls, 3);
}

// Work whose turn never comes is cancelled and its results dropped when
// the WorkAhead goes.
TEST(WorkAheadTest, WorkWhoseTurnNeverComesIsDropped) {
  constexpr std::size_t kItems = 100;
  WorkLog log(kItems);
  std::atomic<int> cancelled_seen{0};
  {
    Ahead ahead(kItems, 2, 4, [&](std::size_t item, const std::atomic<bool>& cancelled) {
      log.started(item);
      while (item >= 3 && !cancelled) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      if (cancelled) {
        ++cancelled_seen;
      }
      return AheadOutcome<Counted>{counted(item, log.alive)};
    });
    ASSERT_TRUE(ahead.take(0).has_value());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(log.alive, 0);
  EXPECT_GE(cancelled_seen, 1);
  EXPECT_EQ(log.startsOf(kItems - 1), 0);
}

// An item whose work fails, or that is to be done alone, gives no result;
// nothing after an item to be done alone starts before its turn.
TEST(WorkAheadTest, FailedAndAloneItemsGiveNoResult) {
  constexpr std::size_t kItems = 8;
  WorkLog log(kItems);
  // One worker, so that item 4 could only start after item 3's outcome.
  Ahead ahead(kItems, 1, 6, [&](std::size_t item, const std::atomic<bool>&) {
    log.started(item);
    if (item == 1) {
      throw std::runtime_error("fails");
    }
    AheadOutcome<Counted> outcome;
    outcome.alone = item == 3;
    if (!outcome.alone) {
      outcome.result = counted(item, log.alive);
    }
    return outcome;
  });
  EXPECT_TRUE(ahead.take(0).has_value());
  EXPECT_FALSE(ahead.take(1).has_value());
  EXPECT_TRUE(ahead.take(2).has_value());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(log.startsOf(4), 0);
  EXPECT_FALSE(ahead.take(3).has_value());
  ahead.alone(3, [] { return 0; });
  for (std::size_t item = 4; item < kItems; ++item) {
    EXPECT_TRUE(ahead.take(item).has_value());
  }
}

}  // namespace
}  // namespace torvatool
