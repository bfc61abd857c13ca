#include "qorlib/inflate/pipelined_inflater.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <system_error>

#include "qorlib/buffer.h"
#include "qorlib/deflate/worker_thread.h"
#include "qorlib/deflate/zlib_wrapper.h"

namespace qorlib::inflate {

namespace {

constexpr std::size_t kInputBuffers = 2;

// A buffer of a ring and how much of it is filled.
struct Filled {
  ByteBuffer bytes;
  std::size_t size = 0;

  std::span<const std::uint8_t> held() const { return bytes.span().first(size); }
};

// The rings between the calling thread and the worker.  Each ring counts
// the buffers filled and those finished with; buffer n of a ring is its
// element n modulo its size.  The calling thread fills the input ring and
// finishes with the output ring; the worker the other way round.
class Pipeline {
 public:
  // Throws std::bad_alloc.
  explicit Pipeline(std::size_t piece);
  // Stops the worker, wherever it is, and waits for it.
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Throws std::system_error when the thread cannot start.
  void start();
  // The calling thread's part: reading ahead, summing and handing on.
  Status deliver(const StreamReader& read, const DataWriter& write);

 private:
  // The worker's part.
  void decode();
  // The worker's next stream bytes, empty once they have ended; nothing
  // when the worker is to stop.
  std::optional<std::span<const std::uint8_t>> takeInput();
  void finishInput();
  // The worker's next output buffer, or nothing when it is to stop.
  Filled* takeOutput();
  // Hands the buffer the worker filled to the calling thread; `last` with
  // the status the stream ended with.
  void fillOutput(std::size_t size, std::optional<Status> last);

  bool inputRoom() const { return !input_ended_ && inputs_filled_ - inputs_done_ < kInputBuffers; }
  bool outputReady() const { return outputs_filled_ != outputs_done_; }

  std::mutex mutex_;
  std::condition_variable caller_wakes_;
  std::condition_variable worker_wakes_;
  std::array<Filled, kInputBuffers> inputs_;
  std::array<Filled, kRingBuffers> outputs_;
  std::uint64_t inputs_filled_ = 0;
  std::uint64_t inputs_done_ = 0;
  std::uint64_t outputs_filled_ = 0;
  std::uint64_t outputs_done_ = 0;
  bool input_ended_ = false;
  bool stopping_ = false;
  // Set with the last output buffer.
  std::optional<Status> end_status_;
  std::uint32_t stated_checksum_ = 0;
  Inflater inflater_;
  std::optional<deflate::WorkerThread> worker_;
};

Pipeline::Pipeline(std::size_t piece) {
  for (Filled& input : inputs_) {
    input.bytes = ByteBuffer::uninitialized(kReadAhead);
  }
  for (Filled& output : outputs_) {
    output.bytes = ByteBuffer::uninitialized(piece);
  }
  inflater_.leaveChecksum();
}

Pipeline::~Pipeline() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  worker_wakes_.notify_one();
  worker_.reset();
}

void Pipeline::start() {
  worker_.emplace([this] { decode(); });
}

Status Pipeline::deliver(const StreamReader& read, const DataWriter& write) {
  deflate::Adler32 sum;
  std::unique_lock lock(mutex_);
  for (;;) {
    caller_wakes_.wait(lock, [this] { return inputRoom() || outputReady(); });
    // The worker's input first: it may be waiting for it.
    if (inputRoom()) {
      Filled& input = inputs_[inputs_filled_ % kInputBuffers];
      lock.unlock();
      input.size = read(input.bytes.span());
      lock.lock();
      input_ended_ = input.size == 0;
      ++inputs_filled_;
      worker_wakes_.notify_one();
      continue;
    }
    const Filled& output = outputs_[outputs_done_ % kRingBuffers];
    const bool last = end_status_.has_value() && outputs_filled_ - outputs_done_ == 1;
    lock.unlock();
    sum.update(output.held());
    if (output.size != 0) {
      write(output.held());
    }
    lock.lock();
    ++outputs_done_;
    worker_wakes_.notify_one();
    if (last) {
      if (*end_status_ == Status::end && sum.value() != stated_checksum_) {
        return Status::data_error;
      }
      return *end_status_;
    }
  }
}

// Runs the inflater as the one-thread loop does, each output buffer filled
// before it is handed on unless the stream ends in it.
void Pipeline::decode() {
  std::span<const std::uint8_t> input;
  bool ended = false;
  for (;;) {
    Filled* const output = takeOutput();
    if (output == nullptr) {
      return;
    }
    const std::span<std::uint8_t> room = output->bytes.span();
    std::size_t filled = 0;
    while (filled < room.size()) {
      if (input.empty() && !ended) {
        const std::optional<std::span<const std::uint8_t>> next = takeInput();
        if (!next) {
          return;
        }
        input = *next;
        ended = input.empty();
      }
      const Step step = inflater_.run(input, room.subspan(filled));
      filled += step.produced;
      if (step.consumed != 0) {
        input = input.subspan(step.consumed);
        if (input.empty()) {
          finishInput();
        }
      }
      // A run that moves nothing once the input has ended is the stream cut short.
      if (step.status != Status::more || (ended && step.consumed == 0 && step.produced == 0)) {
        fillOutput(filled, step.status);
        return;
      }
    }
    fillOutput(filled, std::nullopt);
  }
}

std::optional<std::span<const std::uint8_t>> Pipeline::takeInput() {
  std::unique_lock lock(mutex_);
  worker_wakes_.wait(lock, [this] { return stopping_ || inputs_filled_ != inputs_done_; });
  if (stopping_) {
    return std::nullopt;
  }
  const Filled& input = inputs_[inputs_done_ % kInputBuffers];
  if (input.size == 0) {
    ++inputs_done_;
  }
  return input.held();
}

void Pipeline::finishInput() {
  {
    const std::lock_guard lock(mutex_);
    ++inputs_done_;
  }
  caller_wakes_.notify_one();
}

Filled* Pipeline::takeOutput() {
  std::unique_lock lock(mutex_);
  worker_wakes_.wait(
      lock, [this] { return stopping_ || outputs_filled_ - outputs_done_ < kRingBuffers; });
  return stopping_ ? nullptr : &outputs_[outputs_filled_ % kRingBuffers];
}

void Pipeline::fillOutput(std::size_t size, std::optional<Status> last) {
  {
    const std::lock_guard lock(mutex_);
    outputs_[outputs_filled_ % kRingBuffers].size = size;
    ++outputs_filled_;
    end_status_ = last;
    stated_checksum_ = inflater_.statedChecksum();
  }
  caller_wakes_.notify_one();
}

}  // namespace

std::optional<Status> inflateBeside(const StreamReader& read, const DataWriter& write,
                                    std::size_t piece) {
  std::optional<Pipeline> pipeline;
  try {
    pipeline.emplace(piece);
    pipeline->start();
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  return pipeline->deliver(read, write);
}

}  // namespace qorlib::inflate
