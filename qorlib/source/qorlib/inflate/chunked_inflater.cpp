#include "qorlib/inflate/chunked_inflater.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <vector>

#include "qorlib/deflate/constants.h"
#include "qorlib/deflate/deflater.h"
#include "qorlib/deflate/worker_ring.h"
#include "qorlib/deflate/zlib_wrapper.h"
#include "qorlib/inflate/block_finder.h"
#include "qorlib/inflate/marker_decoder.h"
#include "qorlib/inflate/zlib_wrapper.h"

namespace qorlib::inflate {

namespace {

constexpr int kZlibWindowBits = static_cast<int>(deflate::kWindowBits);
constexpr std::uint64_t kHeaderBits = 16;
constexpr std::size_t kTrailerSize = 4;
// The one-thread inflater's output, handed on piece by piece.
constexpr std::size_t kOutputPiece = std::size_t{1} << 16;
// Memory the threads leave to the caller beside their own: a writer may
// hold a few MiB of data (the tool, 4 MiB of a result for standard output)
// and must not be the one to find the address space spent.
constexpr std::size_t kCallerHeadroom = std::size_t{8} << 20;

// The compressed bytes read so far and still needed, in chunks of a fixed
// size (the last may be shorter), numbered from the stream's start.
class HeldInput {
 public:
  HeldInput(const StreamReader& read, std::size_t chunk_size)
      : read_(read), chunk_size_(chunk_size) {}

  std::size_t chunkSize() const { return chunk_size_; }
  // Chunks read so far.
  std::uint64_t count() const { return first_ + chunks_.size(); }
  bool exhausted() const { return exhausted_; }

  // Reads the next chunk; false when the stream has no more bytes.
  bool readNext() {
    if (exhausted_) {
      return false;
    }
    std::vector<std::uint8_t> chunk = takeBuffer();
    std::size_t filled = 0;
    while (filled < chunk.size()) {
      const std::size_t n = read_(std::span(chunk).subspan(filled));
      if (n == 0) {
        exhausted_ = true;
        break;
      }
      filled += n;
    }
    if (filled == 0) {
      spares_.push_back(std::move(chunk));
      return false;
    }
    chunk.resize(filled);
    chunks_.push_back(std::move(chunk));
    return true;
  }

  // Whether chunk `n` is read, reading on as needed.
  bool has(std::uint64_t n) {
    while (count() <= n) {
      if (!readNext()) {
        return false;
      }
    }
    return true;
  }

  const std::vector<std::uint8_t>& chunk(std::uint64_t n) const {
    return chunks_[static_cast<std::size_t>(n - first_)];
  }

  // The held bytes from stream offset `at` to the end of its chunk, reading
  // on as needed; empty at the stream's end.
  std::span<const std::uint8_t> from(std::uint64_t at) {
    const std::uint64_t n = at / chunk_size_;
    if (!has(n)) {
      return {};
    }
    return std::span(chunk(n)).subspan(static_cast<std::size_t>(at % chunk_size_));
  }

  // Lets go of the chunks before chunk `n`, keeping their memory for the
  // chunks to come.
  void dropBefore(std::uint64_t n) {
    while (first_ < n && !chunks_.empty()) {
      spares_.push_back(std::move(chunks_.front()));
      chunks_.pop_front();
      ++first_;
    }
  }

  // Takes the memory for `count` chunks held at once beforehand, so that
  // reading on never needs more.  Throws std::bad_alloc.
  void reserve(std::size_t count) {
    spares_.reserve(count);
    while (chunks_.size() + spares_.size() < count) {
      spares_.emplace_back().reserve(chunk_size_);
    }
  }

  // Gives back the memory of the chunks not held.
  void releaseSpares() { spares_.clear(); }

 private:
  std::vector<std::uint8_t> takeBuffer() {
    if (spares_.empty()) {
      return std::vector<std::uint8_t>(chunk_size_);
    }
    std::vector<std::uint8_t> buffer = std::move(spares_.back());
    spares_.pop_back();
    buffer.resize(chunk_size_);
    return buffer;
  }

  const StreamReader& read_;
  std::size_t chunk_size_;
  std::deque<std::vector<std::uint8_t>> chunks_;
  std::vector<std::vector<std::uint8_t>> spares_;
  std::uint64_t first_ = 0;
  bool exhausted_ = false;
};

// The data handed on so far: its length, its checksum, and its last 32 KiB.
struct Accepted {
  std::uint64_t produced = 0;
  deflate::Adler32 adler;
  std::vector<std::uint8_t> history;

  void take(std::span<const std::uint8_t> data, const DataWriter& write) {
    deflate::Adler32 sum;
    sum.update(data);
    take(data, sum, write);
  }

  // `sum` is `data`'s checksum.
  void take(std::span<const std::uint8_t> data, const deflate::Adler32& sum,
            const DataWriter& write) {
    write(data);
    produced += data.size();
    adler.append(sum, data.size());
    const std::span<const std::uint8_t> tail = data.last(std::min(data.size(), kMarkedWindow));
    const std::size_t keep = std::min(history.size(), kMarkedWindow - tail.size());
    history.erase(history.begin(), history.end() - static_cast<std::ptrdiff_t>(keep));
    history.insert(history.end(), tail.begin(), tail.end());
  }
};

// Runs `inflater` over the held input from stream offset `at` on, handing
// its data to `take`; returns its last status and moves `at` past what it
// took.
Status runToEnd(Inflater& inflater, HeldInput& input, std::uint64_t& at, const DataWriter& take) {
  std::vector<std::uint8_t> output(kOutputPiece);
  for (;;) {
    input.dropBefore(at / input.chunkSize());
    const std::span<const std::uint8_t> piece = input.from(at);
    const Step step = inflater.run(piece, output);
    at += step.consumed;
    if (step.produced != 0) {
      take(std::span(output).first(step.produced));
    }
    if (step.status != Status::more) {
      return step.status;
    }
    if (piece.empty() && step.produced == 0) {
      return Status::more;
    }
  }
}

// The stream's checksum, after its last block ends at `end_bit`.
Status checkTrailer(HeldInput& input, std::uint64_t end_bit, const Accepted& accepted) {
  std::uint64_t at = (end_bit + 7) / 8;
  std::uint32_t gathered = 0;
  for (std::size_t n = 0; n < kTrailerSize; ++n, ++at) {
    const std::span<const std::uint8_t> piece = input.from(at);
    if (piece.empty()) {
      return Status::more;
    }
    gathered |= std::uint32_t{piece[0]} << (8 * n);
  }
  return trailerChecksum(gathered) == accepted.adler.value() ? Status::end : Status::data_error;
}

ChunkedOutcome oneThreadFromStart(HeldInput& input, const DataWriter& write) {
  Inflater inflater(kZlibWindowBits);
  std::uint64_t produced = 0;
  std::uint64_t at = 0;
  const Status status = runToEnd(inflater, input, at, [&](std::span<const std::uint8_t> data) {
    write(data);
    produced += data.size();
  });
  return {status, produced};
}

// Goes on from the block that starts at `bit`, after the data accepted.
ChunkedOutcome oneThreadFrom(std::uint64_t bit, HeldInput& input, Accepted& accepted,
                             const DataWriter& write) {
  Inflater inflater(-kZlibWindowBits);
  inflater.setDictionary(accepted.history);
  std::uint64_t at = bit / 8;
  if (const unsigned used = bit % 8; used != 0) {
    const std::span<const std::uint8_t> partial = input.from(at);
    if (partial.empty()) {
      return {Status::more, accepted.produced};
    }
    inflater.prime(8 - used, std::uint32_t{partial[0]} >> used);
    ++at;
  }
  const Status status = runToEnd(
      inflater, input, at, [&](std::span<const std::uint8_t> data) { accepted.take(data, write); });
  if (status != Status::end) {
    return {status, accepted.produced};
  }
  return {checkTrailer(input, at * 8, accepted), accepted.produced};
}

// A header the chunks can follow: no dictionary, and the 32 KiB window the
// markers stand for.
bool plainHeader(HeldInput& input) {
  const std::span<const std::uint8_t> first = input.from(0);
  if (first.size() < 2) {
    return false;
  }
  return judgeHeader(first[0], first[1], kZlibWindowBits) == HeaderVerdict::ok &&
         first[0] >> 4 == deflate::kWindowBits - 8;
}

// The last 32 KiB of the data up to a chunk's end (all of it where
// shorter), handed from the thread that decodes the chunk to the one that
// decodes the next.  The decoding thread only glances at the state now and
// then, without a lock; the wait for it is a condition variable's under a
// mutex.  std::atomic::wait is no substitute: where the C++ library has no
// futex (MinGW-w64's, GCC 12) it checks and sleeps apart from the notifier,
// and a wake-up between the two is lost for good.
class Tail {
 public:
  Tail() { bytes_.reserve(kMarkedWindow); }

  // Before the chunk is handed to a thread.
  void reset() { state_.store(State::pending, std::memory_order_relaxed); }

  // The bytes once known; nothing before, nor where they never will be.
  std::optional<std::span<const std::uint8_t>> known() const {
    if (state_.load(std::memory_order_acquire) != State::known) {
      return std::nullopt;
    }
    return bytes_;
  }
  // Waits until the bytes are known or never will be.
  std::optional<std::span<const std::uint8_t>> await() const {
    {
      std::unique_lock lock(mutex_);
      settled_.wait(lock,
                    [this] { return state_.load(std::memory_order_relaxed) != State::pending; });
    }
    return known();
  }

  // The chunk's data `data` follows `before`, the tail of the chunk before.
  void publish(std::span<const std::uint8_t> before, std::span<const std::uint8_t> data) {
    const std::span<const std::uint8_t> own = data.last(std::min(data.size(), kMarkedWindow));
    const std::span<const std::uint8_t> kept =
        before.last(std::min(before.size(), kMarkedWindow - own.size()));
    bytes_.assign(kept.begin(), kept.end());
    bytes_.insert(bytes_.end(), own.begin(), own.end());
    settle(State::known);
  }
  void giveUp() { settle(State::unknown); }

 private:
  enum class State { pending, known, unknown };

  void settle(State state) {
    {
      const std::lock_guard lock(mutex_);
      state_.store(state, std::memory_order_release);
    }
    settled_.notify_all();
  }

  std::vector<std::uint8_t> bytes_;
  std::atomic<State> state_{State::pending};
  mutable std::mutex mutex_;
  mutable std::condition_variable settled_;
};

// One chunk's work: its own copy of its input chunk and the next, where
// its decoding ends.
struct Job {
  Job(std::size_t input_size, std::size_t output_size) : decoder(output_size) {
    input.reserve(2 * input_size + kBitCursorPadding);
  }

  static std::size_t bytesFor(ChunkSizes sizes) {
    return sizeof(Job) + 2 * sizes.input + kBitCursorPadding +
           MarkerDecoder::bytesFor(sizes.output);
  }

  // Finds the chunk's first block and decodes; resolves the markers with the
  // chunk before's tail, while decoding where it comes in time, and sums the
  // data.  The chunk's own tail follows, known or given up: the next chunk
  // waits for it, so nothing here may throw (nothing allocates).
  void run() noexcept {
    resolved = false;
    const std::span<const std::uint8_t> data(input.data(), size);
    start = first ? std::optional<std::uint64_t>(kHeaderBits)
                  : findDynamicBlock(data, 0, search_end, scratch);
    if (start) {
      const WindowSource window = [this] { return before->known(); };
      stretch = decoder.decode(data, *start, stop, window);
      resolved = stretch.end != MarkedStretch::End::failed && finish();
    }
    if (!resolved) {
      tail->giveUp();
    }
  }

  std::span<std::uint8_t> outputBytes() const { return decoder.bytes(stretch); }

  // Set by the calling thread.
  std::vector<std::uint8_t> input;
  std::size_t size = 0;  // input bytes, the padding not counted
  std::uint64_t base_bit = 0;
  std::uint64_t search_end = 0;
  std::uint64_t stop = 0;
  bool first = false;
  const Tail* before = nullptr;
  Tail* tail = nullptr;
  // Set by the job.
  std::optional<std::uint64_t> start;
  MarkedStretch stretch;
  MarkerDecoder decoder;
  DynamicCodes scratch;
  // Whether the data is all known, and then its checksum.
  bool resolved = false;
  deflate::Adler32 sum;

 private:
  bool finish() {
    const std::span<std::uint8_t> bytes = outputBytes();
    std::optional<std::span<const std::uint8_t>> window;
    if (stretch.marked_end != 0 || bytes.size() < kMarkedWindow) {
      window = before->await();
      if (!window || !resolveMarkers(decoder.symbols(stretch), stretch, *window, bytes)) {
        return false;
      }
    }
    tail->publish(window.value_or(std::span<const std::uint8_t>()), bytes);
    sum = stretch.sum;
    sum.update(bytes.subspan(stretch.summed));
    return true;
  }
};

// Chunks in flight, one for each thread and one the calling thread accepts.
std::size_t jobsFor(unsigned threads) {
  return std::size_t{threads} + 1;
}

// A chunk's tail is read by the next chunk, and so taken again only once
// that is over.
std::size_t tailsFor(std::size_t jobs) {
  return jobs + 1;
}

// Input chunks held at once: those of the chunks in flight, the one after
// the last, and the one the accepted data ends in.
std::size_t heldChunksFor(unsigned threads) {
  return jobsFor(threads) + 2;
}

class Chunked {
 public:
  // Takes all the memory the work needs, and the threads.  Throws
  // std::bad_alloc and std::system_error.
  Chunked(HeldInput& input, const DataWriter& write, unsigned threads, ChunkSizes sizes)
      : input_(input), write_(write), chunk_bits_(std::uint64_t{sizes.input} * 8) {
    accepted_.history.reserve(kMarkedWindow);
    input_.reserve(heldChunksFor(threads));
    for (std::size_t n = 0; n < jobsFor(threads); ++n) {
      jobs_.push_back(std::make_unique<Job>(sizes.input, sizes.output));
    }
    tails_ = std::make_unique<Tail[]>(tailsFor(jobs_.size()));
    stream_start_.publish({}, {});
    ring_ = std::make_unique<deflate::WorkerRing>(threads, jobs_.size(),
                                                  [this](std::size_t slot) { jobs_[slot]->run(); });
    headroom_.reset(new std::uint8_t[kCallerHeadroom]);  // left untouched: address space only
  }

  ChunkedOutcome run() {
    headroom_.reset();
    std::uint64_t expected = kHeaderBits;
    for (std::uint64_t k = 0;; ++k) {
      submitAhead();
      if (ring_->empty()) {
        return handOver(expected);
      }
      ring_->wait(k);
      Job& job = *jobs_[ring_->slotOf(k)];
      if (!accept(job, expected)) {
        return handOver(expected);
      }
      expected = job.base_bit + job.stretch.end_bit;
      const bool last = job.stretch.end == MarkedStretch::End::last_block;
      ring_->retire();
      input_.dropBefore(std::min(expected / chunk_bits_, submitted_));
      if (last) {
        ring_.reset();
        return {checkTrailer(input_, expected, accepted_), accepted_.produced};
      }
    }
  }

 private:
  // Hands chunks to the threads while slots are free and their input is read.
  void submitAhead() {
    while (!ring_->full() && input_.has(submitted_)) {
      const std::uint64_t k = submitted_;
      Job& job = *jobs_[ring_->slotOf(k)];
      const std::vector<std::uint8_t>& own = input_.chunk(k);
      const bool has_next = input_.has(k + 1);
      job.input.assign(own.begin(), own.end());
      if (has_next) {
        const std::vector<std::uint8_t>& next = input_.chunk(k + 1);
        job.input.insert(job.input.end(), next.begin(), next.end());
      }
      job.size = job.input.size();
      job.input.resize(job.size + kBitCursorPadding);
      job.base_bit = k * chunk_bits_;
      job.first = k == 0;
      job.search_end = std::uint64_t{own.size()} * 8;
      job.stop = has_next ? chunk_bits_ : std::numeric_limits<std::uint64_t>::max();
      job.start.reset();
      job.stretch = {};
      job.before = k == 0 ? &stream_start_ : &tails_[(k - 1) % tailsFor(jobs_.size())];
      job.tail = &tails_[k % tailsFor(jobs_.size())];
      job.tail->reset();
      ring_->submit();
      ++submitted_;
    }
  }

  // Takes the chunk if it starts where the data accepted ends.  Its data
  // then follows the chunk before's, whose tail resolved its markers.
  bool accept(const Job& job, std::uint64_t expected) {
    if (!job.start || job.base_bit + *job.start != expected || !job.resolved) {
      return false;
    }
    accepted_.take(job.outputBytes(), job.sum, write_);
    return true;
  }

  // The threads and their memory go before the one thread takes over.
  ChunkedOutcome handOver(std::uint64_t bit) {
    ring_.reset();
    jobs_.clear();
    input_.releaseSpares();
    return oneThreadFrom(bit, input_, accepted_, write_);
  }

  HeldInput& input_;
  const DataWriter& write_;
  std::uint64_t chunk_bits_;
  std::vector<std::unique_ptr<Job>> jobs_;
  // The tails of the chunks in flight and of the one before the oldest,
  // and the stream's start, the tail before the first chunk.
  std::unique_ptr<Tail[]> tails_;
  Tail stream_start_;
  std::unique_ptr<deflate::WorkerRing> ring_;
  // Proof that the caller's headroom was there, given back before the work.
  std::unique_ptr<std::uint8_t[]> headroom_;
  std::uint64_t submitted_ = 0;
  Accepted accepted_;
};

// The threads' memory and the threads themselves, or nothing where they
// cannot be had.
std::unique_ptr<Chunked> startThreads(HeldInput& input, const DataWriter& write, unsigned threads,
                                      ChunkSizes sizes) {
  try {
    return std::make_unique<Chunked>(input, write, threads, sizes);
  } catch (const std::bad_alloc&) {
  } catch (const std::system_error&) {
  }
  input.releaseSpares();
  return nullptr;
}

}  // namespace

std::size_t bytesFor(unsigned threads, ChunkSizes sizes) {
  return jobsFor(threads) * Job::bytesFor(sizes) + heldChunksFor(threads) * sizes.input +
         deflate::WorkerRing::bytesFor(threads) +
         (tailsFor(jobsFor(threads)) + 2) * (sizeof(Tail) + kMarkedWindow);
}

unsigned usableThreads(unsigned threads, std::uint64_t length, ChunkSizes sizes) {
  const std::uint64_t pairs = length / (2 * std::uint64_t{sizes.input});
  auto n = static_cast<unsigned>(std::min<std::uint64_t>(threads, pairs));
  while (n > 1 && bytesFor(n, sizes) > deflate::kThreadsBudget) {
    --n;
  }
  return std::max(n, 1u);
}

ChunkedOutcome inflateOnThreads(const StreamReader& read, const DataWriter& write, unsigned threads,
                                ChunkSizes sizes) {
  HeldInput input(read, sizes.input);
  // The threads' memory comes first, so that where it cannot be had the one
  // thread holds no more input than a chunk.
  if (threads > 1 && plainHeader(input)) {
    if (const std::unique_ptr<Chunked> chunked = startThreads(input, write, threads, sizes)) {
      if (input.has(2 * std::uint64_t{threads} - 1)) {
        return chunked->run();
      }
    }
  }
  return oneThreadFromStart(input, write);
}

}  // namespace qorlib::inflate
