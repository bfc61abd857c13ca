/*
 * Runs a stored function on a POSIX thread whose stack size is set through a short-lived attribute
 * object. The new thread receives the WorkerThread's own address, so that object must stay in
 * place until its destructor has joined the thread.
 */
#include "qorlib/deflate/worker_thread.h"

#include <system_error>
#include <utility>

namespace qorlib::deflate {

namespace {

// Owns a thread attribute for the scope.
class ThreadAttributes {
 public:
  ThreadAttributes() { check(pthread_attr_init(&attr_)); }
  ~ThreadAttributes() { pthread_attr_destroy(&attr_); }
  ThreadAttributes(const ThreadAttributes&) = delete;
  ThreadAttributes& operator=(const ThreadAttributes&) = delete;

  pthread_attr_t* get() { return &attr_; }

  // The pthread calls return their error number instead of setting errno.
  static void check(int error) {
    if (error != 0) {
      throw std::system_error(error, std::generic_category(), "worker thread");
    }
  }

 private:
  pthread_attr_t attr_{};
};

}  // namespace

WorkerThread::WorkerThread(std::function<void()> body) : body_(std::move(body)) {
  ThreadAttributes attributes;
  ThreadAttributes::check(pthread_attr_setstacksize(attributes.get(), kStackSize));
  // Comes last, as the thread may call body_ at once.
  ThreadAttributes::check(pthread_create(&handle_, attributes.get(), &WorkerThread::enter, this));
}

WorkerThread::~WorkerThread() {
  pthread_join(handle_, nullptr);
}

void* WorkerThread::enter(void* self) {
  static_cast<WorkerThread*>(self)->body_();
  return nullptr;
}

}  // namespace qorlib::deflate
