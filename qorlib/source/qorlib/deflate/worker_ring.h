// A few threads that run an owner's tasks in the order it hands them over.
//
// The owner keeps a ring of slots of its own; task n works in slot
// n % slots().  The owner fills the slot, submits the task, later waits for
// it and reads its results, and retires it, which frees the slot for task
// n + slots().  Tasks are retired oldest first, so that a slot never holds
// two tasks at once.
#ifndef QORLIB_DEFLATE_WORKER_RING_H_
#define QORLIB_DEFLATE_WORKER_RING_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "qorlib/deflate/worker_thread.h"

namespace qorlib::deflate {

class WorkerRing {
 public:
  // Runs one task in the given slot, on a thread of the ring.
  using Task = std::function<void(std::size_t slot)>;

  // Starts `threads` threads (at least 1) serving `slots` slots (at least 1).
  // Throws std::system_error when a thread cannot start (no thread is then
  // left running) and std::bad_alloc.
  WorkerRing(unsigned threads, std::size_t slots, Task task);
  // The memory a ring of `threads` threads takes, their stacks included.
  static constexpr std::size_t bytesFor(unsigned threads) {
    return sizeof(WorkerRing) + threads * (WorkerThread::kStackSize + sizeof(WorkerThread));
  }
  // Waits for the tasks that are running; those not started are dropped.
  ~WorkerRing();
  WorkerRing(const WorkerRing&) = delete;
  WorkerRing& operator=(const WorkerRing&) = delete;

  std::size_t slots() const { return done_.size(); }
  std::size_t slotOf(std::uint64_t n) const { return static_cast<std::size_t>(n % slots()); }
  // Counts of the tasks ever submitted and retired: the tasks in flight are
  // those from retired() up to submitted().
  std::uint64_t submitted() const { return submitted_; }
  std::uint64_t retired() const { return retired_; }
  bool empty() const { return submitted_ == retired_; }
  bool full() const { return submitted_ - retired_ == slots(); }

  // Hands task submitted(), whose slot the caller has filled, to a thread.
  // The ring must not be full.
  void submit();
  // Whether task `n`, in flight, is over.
  bool done(std::uint64_t n);
  // Waits until task `n`, in flight, is over; throws what the task threw.
  void wait(std::uint64_t n);
  // Frees the oldest task's slot; that task must be over.
  void retire();

 private:
  void serve();
  void stop();

  Task task_;
  std::vector<bool> done_;  // by slot
  std::vector<std::exception_ptr> failure_;
  std::vector<std::unique_ptr<WorkerThread>> threads_;
  std::mutex mutex_;
  std::condition_variable submitted_cv_;
  std::condition_variable done_cv_;
  bool stopping_ = false;
  std::uint64_t submitted_ = 0;
  std::uint64_t taken_ = 0;  // by a thread
  std::uint64_t retired_ = 0;
};

}  // namespace qorlib::deflate

#endif  // QORLIB_DEFLATE_WORKER_RING_H_
