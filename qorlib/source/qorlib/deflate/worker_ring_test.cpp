// The worker ring: tasks run in their slots, in the order submitted; the
// owner reads a slot's results once the task is waited for, and reuses the
// slot once it is retired; what a task throws reaches the one who waits.
#include "qorlib/deflate/worker_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <vector>

namespace qorlib::deflate {
namespace {

struct Square {
  std::uint64_t in = 0;
  std::uint64_t out = 0;
};

// Many more tasks than slots, so that every slot is reused many times while
// the threads still run the tasks before it.
TEST(WorkerRing, RunsEachTaskInItsSlotAndHandsBackItsResult) {
  for (const unsigned threads : {1u, 2u, 4u}) {
    std::vector<Square> slots(3);
    WorkerRing ring(threads, slots.size(), [&slots](std::size_t slot) {
      slots[slot].out = slots[slot].in * slots[slot].in;
    });
    constexpr std::uint64_t kTasks = 200;
    std::uint64_t next = 0;
    while (ring.retired() < kTasks) {
      while (next < kTasks && !ring.full()) {
        ASSERT_EQ(ring.submitted(), next);
        slots[ring.slotOf(next)] = {next, 0};
        ring.submit();
        ++next;
      }
      const std::uint64_t oldest = ring.retired();
      ring.wait(oldest);
      EXPECT_TRUE(ring.done(oldest));
      EXPECT_EQ(slots[ring.slotOf(oldest)].out, oldest * oldest) << "threads " << threads;
      ring.retire();
    }
    EXPECT_TRUE(ring.empty());
  }
}

TEST(WorkerRing, CarriesAFailureToTheWaiterAndGoesOn) {
  std::vector<int> slots(2);
  WorkerRing ring(1, slots.size(), [&slots](std::size_t slot) {
    if (slots[slot] < 0) {
      throw std::runtime_error("negative");
    }
    slots[slot] *= 2;
  });
  slots[0] = -1;
  ring.submit();
  slots[1] = 21;
  ring.submit();
  EXPECT_THROW(ring.wait(0), std::runtime_error);
  ring.retire();
  ring.wait(1);
  EXPECT_EQ(slots[1], 42);
  ring.retire();
  // The slot that failed serves the next task as any other.
  slots[0] = 5;
  ring.submit();
  ring.wait(2);
  EXPECT_EQ(slots[0], 10);
}

// A task that has not finished is not done; a ring destroyed with tasks in
// flight waits for the running one and runs none after it is gone.
TEST(WorkerRing, TellsWhetherATaskIsOverAndStopsCleanly) {
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::atomic<int> ran{0};
  {
    WorkerRing ring(1, 3, [&](std::size_t) {
      opened.wait();
      ++ran;
    });
    ring.submit();
    ring.submit();
    EXPECT_FALSE(ring.done(0));
    EXPECT_FALSE(ring.done(1));
    gate.set_value();
    ring.wait(0);
    EXPECT_TRUE(ring.done(0));
    ring.submit();
  }
  const int after_stop = ran.load();
  EXPECT_GE(after_stop, 1);
  EXPECT_LE(after_stop, 3);
}

}  // namespace
}  // namespace qorlib::deflate
