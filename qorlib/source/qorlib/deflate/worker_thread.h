// A thread of the engine's own, on a small stack of a fixed size.
//
// The engine's threads parse and code into memory reserved beforehand and
// call nothing deep, so a few hundred KiB of stack is plenty; the default
// (often 8 MiB, from the stack limit) would map far more address space
// than the work itself, so that a process under an address-space limit
// could start its threads and then fail to get a buffer.
#ifndef QORLIB_DEFLATE_WORKER_THREAD_H_
#define QORLIB_DEFLATE_WORKER_THREAD_H_

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace qorlib::deflate {

class WorkerThread {
 public:
  // The stack each thread maps.
  static constexpr std::size_t kStackSize = std::size_t{256} * 1024;

  // Starts a thread that runs `body`.  Throws std::system_error when the
  // thread cannot start and std::bad_alloc.
  explicit WorkerThread(std::function<void()> body);
  // Waits for the thread to end.
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

 private:
  static void* enter(void* self);

  std::function<void()> body_;
  pthread_t handle_{};
};

}  // namespace qorlib::deflate

#endif  // QORLIB_DEFLATE_WORKER_THREAD_H_
