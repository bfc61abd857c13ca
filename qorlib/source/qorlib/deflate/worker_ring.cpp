/*
 * Hands numbered tasks from an owner to threads through counters guarded by one mutex. submit()
 * raises submitted_, a thread in serve() claims the next number with taken_, and done_ and
 * failure_ carry the outcome back to wait(). The preconditions read submitted_ and retired_ before
 * locking, so submit, wait and retire belong to one owner thread.
 */
#include "qorlib/deflate/worker_ring.h"

#include <algorithm>
#include <utility>

#include "qorlib/internal/contract.h"

namespace qorlib::deflate {

WorkerRing::WorkerRing(unsigned threads, std::size_t slots, Task task)
    : task_(std::move(task)), done_(std::max<std::size_t>(slots, 1)), failure_(done_.size()) {
  const unsigned count = std::max(threads, 1u);
  threads_.reserve(count);
  try {
    for (unsigned i = 0; i < count; ++i) {
      threads_.push_back(std::make_unique<WorkerThread>([this] { serve(); }));
    }
  } catch (...) {
    // No destructor runs when a constructor throws, so the threads already started are joined
    // here, before the members they use go.
    stop();
    throw;
  }
}

WorkerRing::~WorkerRing() {
  stop();
}

void WorkerRing::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  submitted_cv_.notify_all();
  threads_.clear();  // each thread is joined as it goes
}

void WorkerRing::serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    submitted_cv_.wait(lock, [this] { return stopping_ || taken_ < submitted_; });
    if (stopping_) {
      return;
    }
    // Claimed under the lock, so no two threads get the same task; with 3 slots, task 7 works in
    // slot 1.
    const std::size_t slot = slotOf(taken_++);
    lock.unlock();
    std::exception_ptr failure;
    try {
      task_(slot);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    failure_[slot] = std::move(failure);
    // vector<bool> packs slots into shared words, so even different slots' flags need the mutex.
    done_[slot] = true;
    done_cv_.notify_all();
  }
}

void WorkerRing::submit() {
  QORLIB_EXPECTS(!full());
  {
    std::lock_guard lock(mutex_);
    // Clears the flag of the slot's previous task before a thread can claim this one.
    done_[slotOf(submitted_)] = false;
    ++submitted_;
  }
  submitted_cv_.notify_one();
}

bool WorkerRing::done(std::uint64_t n) {
  QORLIB_EXPECTS(n >= retired_ && n < submitted_);
  std::lock_guard lock(mutex_);
  return done_[slotOf(n)];
}

void WorkerRing::wait(std::uint64_t n) {
  QORLIB_EXPECTS(n >= retired_ && n < submitted_);
  const std::size_t slot = slotOf(n);
  std::unique_lock lock(mutex_);
  done_cv_.wait(lock, [this, slot] { return done_[slot]; });
  if (failure_[slot]) {
    std::rethrow_exception(failure_[slot]);
  }
}

void WorkerRing::retire() {
  QORLIB_EXPECTS(!empty());
  std::lock_guard lock(mutex_);
  QORLIB_EXPECTS(done_[slotOf(retired_)]);
  failure_[slotOf(retired_)] = nullptr;
  ++retired_;
}

}  // namespace qorlib::deflate
