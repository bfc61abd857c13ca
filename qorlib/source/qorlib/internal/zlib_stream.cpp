#include "qorlib/internal/zlib_stream.h"

#include <algorithm>
#include <array>
#include <utility>

#include "qorlib/deflate/deflater.h"
#include "qorlib/inflate/inflater.h"
#include "qorlib/internal/result_code.h"
#include "qorlib/internal/torva_layout.h"
#include "qorlib/level.h"
#include "qorlib/torva/zlib_adapter.h"

namespace qorlib::internal {

namespace {

using torva::OutputTooLargeError;
using torva::ZlibError;

// Feeds the inflater the bytes at hand and then the zero tail.  The zeros
// come from one small static block.
class PieceFeeder {
 public:
  explicit PieceFeeder(InflateInput input) : bytes_(input.bytes), zeros_(input.zero_tail) {}

  // The next bytes to feed: what is left of the bytes at hand, or a piece
  // of zeros; empty once all is fed.
  std::span<const std::uint8_t> piece() const {
    if (!bytes_.empty()) {
      return bytes_;
    }
    return std::span<const std::uint8_t>(kZeros).first(
        std::min<std::uint64_t>(zeros_, kZeros.size()));
  }

  void consume(std::size_t count) {
    if (!bytes_.empty()) {
      bytes_ = bytes_.subspan(count);
    } else {
      zeros_ -= count;
    }
  }

  bool exhausted() const { return bytes_.empty() && zeros_ == 0; }

 private:
  static constexpr std::array<std::uint8_t, 1024> kZeros{};
  std::span<const std::uint8_t> bytes_;
  std::uint64_t zeros_;
};

// The unpacking loop over one inflater.  A keeping loop grows its output
// by doubling; a counting one writes every piece of output into one small
// scratch window and keeps only the count: it reaches the same outcome
// without the memory.
class InflateLoop {
 public:
  enum class Mode { keep, count };

  InflateLoop(InflateInput input, int window_bits, Mode mode)
      : feeder_(input), inflater_(window_bits), mode_(mode) {}

  // Runs until the stream ends and returns the number of bytes produced.
  // Throws ZlibError for a damaged, cut or dictionary stream and
  // OutputTooLargeError once the output passes `max_output`.
  std::uint64_t run(std::uint64_t first_size, std::uint64_t max_output) {
    // One byte beyond the limit is the sentinel: a stream that writes it
    // would pass the limit, and one that ends at the limit still fits.
    const std::uint64_t capacity = max_output + 1;
    std::uint64_t target = std::min(std::max<std::uint64_t>(first_size, 1), capacity);
    for (;;) {
      const inflate::Step step = inflater_.run(feeder_.piece(), room(target));
      feeder_.consume(step.consumed);
      produced_ += step.produced;
      if (produced_ > max_output) {
        throw OutputTooLargeError("Uncompressed data exceeds 4294967295 bytes");
      }
      const int code = loopCodeOf(step, !feeder_.exhausted());
      if (code == result_code::kStreamEnd) {
        return produced_;
      }
      if (code != result_code::kOk) {
        throw ZlibError(code);
      }
      if (produced_ == target) {
        target = std::min(2 * target, capacity);
      }
    }
  }

  // What the loop kept, cut to its length (nothing in counting mode).
  ByteBuffer take() {
    if (mode_ == Mode::count) {
      return ByteBuffer();
    }
    output_.resize(produced_);
    return std::move(output_);
  }

 private:
  // The room for the next run: up to the target in the growing output, or
  // the scratch window.
  std::span<std::uint8_t> room(std::uint64_t target) {
    if (mode_ == Mode::count) {
      if (output_.empty()) {
        output_ = ByteBuffer::uninitialized(kScratchSize);
      }
      return output_.span().first(std::min<std::uint64_t>(target - produced_, kScratchSize));
    }
    if (output_.size() < target) {
      output_.resize(target);
    }
    return output_.span().subspan(produced_, target - produced_);
  }

  static constexpr std::size_t kScratchSize = std::size_t{1} << 16;
  PieceFeeder feeder_;
  inflate::Inflater inflater_;
  Mode mode_;
  ByteBuffer output_;
  std::uint64_t produced_ = 0;
};

}  // namespace

ByteBuffer zlibCompressAfter(std::size_t prefix, std::span<const std::uint8_t> data, int level,
                             std::uint64_t max_output) {
  if (!isLevel(level)) {
    throw ZlibError(result_code::kStreamError);
  }
  // The engine counts the data of one stream in 32 bits, as the container does.
  if (data.size() > kMaxLength) {
    throw Error("Data exceeds 4294967295 bytes");
  }
  // The room compress2 would get, capped at the largest length a container
  // can state: a stream that fits is the same either way.
  const std::uint64_t room = std::min(compressDestinationSize(data.size()), max_output);
  ByteBuffer out = ByteBuffer::uninitialized(prefix + room);
  deflate::Deflater engine(level, 1, {}, data.size());
  std::span<const std::uint8_t> input = data;
  std::size_t produced = 0;
  for (;;) {
    const std::span<std::uint8_t> rest = out.span().subspan(prefix + produced);
    if (rest.empty()) {
      throw OutputTooLargeError("Compressed data exceeds 4294967295 bytes");
    }
    const deflate::Step step = engine.run(input, rest, true);
    input = input.subspan(step.consumed);
    produced += step.produced;
    if (step.done) {
      break;
    }
  }
  out.resize(prefix + produced);
  return out;
}

int loopCodeOf(const inflate::Step& step, bool input_follows) {
  switch (step.status) {
    case inflate::Status::more:
      return step.consumed == 0 && step.produced == 0 && !input_follows ? result_code::kBufError
                                                                        : result_code::kOk;
    case inflate::Status::end:
      return result_code::kStreamEnd;
    case inflate::Status::data_error:
      return result_code::kDataError;
    case inflate::Status::need_dict:
      return result_code::kNeedDict;
  }
  return result_code::kStreamError;
}

std::uint64_t firstOutputSize(std::uint32_t size_hint, std::uint64_t input_size) {
  const std::uint64_t guess = size_hint != 0 ? size_hint : 2 * input_size + 1;
  return std::min(guess, kFirstSizeRatio * input_size + kFirstSizeFloor);
}

ByteBuffer inflateAll(InflateInput input, std::uint32_t size_hint, int window_bits,
                      std::uint64_t max_output) {
  if (!inflate::Inflater::supportsWindowBits(window_bits)) {
    throw ZlibError(result_code::kStreamError);
  }
  const std::uint64_t n = input.bytes.size() + input.zero_tail;
  std::uint64_t first_size = firstOutputSize(size_hint, n);
  if (input.zero_tail != 0) {
    // A payload that ended early goes on in zeros, and a few real bytes of
    // Huffman tables can make zeros inflate to gigabytes.  Such a stream is
    // first counted through a scratch window: an error comes without
    // committing any output memory, and a success gives the exact size.
    InflateLoop counter(input, window_bits, InflateLoop::Mode::count);
    first_size = counter.run(first_size, max_output);
  }
  InflateLoop loop(input, window_bits, InflateLoop::Mode::keep);
  loop.run(first_size, max_output);
  return loop.take();
}

}  // namespace qorlib::internal
