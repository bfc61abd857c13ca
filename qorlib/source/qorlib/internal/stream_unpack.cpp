#include "qorlib/internal/stream_unpack.h"

#include <algorithm>
#include <array>
#include <optional>

#include "qorlib/buffer.h"
#include "qorlib/inflate/inflater.h"
#include "qorlib/inflate/pipelined_inflater.h"
#include "qorlib/internal/chunk_reader.h"
#include "qorlib/internal/result_code.h"
#include "qorlib/internal/torva_layout.h"
#include "qorlib/internal/zlib_stream.h"
#include "qorlib/torva/header.h"
#include "qorlib/torva/zlib_adapter.h"

namespace qorlib::internal {

namespace {

using torva::ByteSink;
using torva::ReadProgress;

// The payload of a container: the bytes the file holds, then zeros in place
// of those it lacks, up to the stated size.
class PayloadSource {
 public:
  PayloadSource(const io::File& f, std::uint32_t size, const ReadProgress& progress)
      : reader_(f, size, progress) {}

  // The next piece; empty once the stated size is reached.
  std::span<const std::uint8_t> next() { return nextInto(reader_.buffer()); }

  // The next piece, read into `buffer` (as much of it as the payload fills).
  std::span<const std::uint8_t> nextInto(std::span<std::uint8_t> buffer) {
    std::span<const std::uint8_t> piece = reader_.nextInto(buffer);
    if (piece.empty() && reader_.missing() != 0) {
      const std::size_t count = std::min<std::uint64_t>(reader_.missing(), buffer.size());
      std::fill_n(buffer.begin(), count, std::uint8_t{0});
      reader_.countZeros(count);
      reader_.report();
      piece = buffer.first(count);
    }
    exhausted_ = piece.empty();
    return piece;
  }

  bool exhausted() const { return exhausted_; }

  // Reads what is left of the payload, so that a read failure anywhere in it
  // is reported, as it is when the payload is read whole before inflating.
  void drain() {
    while (!reader_.next().empty()) {
    }
  }

 private:
  ChunkReader reader_;
  bool exhausted_ = false;
};

// The most data handed to the sink at a time.  Each buffer that holds it is
// memory new to the process, whose first touch costs more than the calls
// for smaller pieces do (a 1 MiB piece in each of the beside inflater's
// three buffers made unpacking 96 MiB on two processors a third slower),
// and a piece this size is still in the decoding core's cache when it is
// summed.
constexpr std::size_t kLargestPiece = std::size_t{256} << 10;

std::size_t pieceFor(std::uint32_t size_hint) {
  return std::min(outputChunkFor(size_hint), kLargestPiece);
}

// Once the data passes the most a container can state: the rest of the
// payload is read, so that a read failure in it is reported instead.
[[noreturn]] void dataTooLarge(PayloadSource& payload) {
  payload.drain();
  throw torva::OutputTooLargeError("Uncompressed data exceeds 4294967295 bytes");
}

// Inflates the payload into `sink` and returns the data's length.  The
// outcome is that of the in-memory loop: the inflater reaches the same
// result however its input and output are cut, and a run that can move
// nothing after all input has gone in is the "buf error" of a stream cut
// short.
std::uint64_t inflatePayload(PayloadSource& payload, std::uint32_t size_hint,
                             const ByteSink& sink) {
  inflate::Inflater inflater;
  // The hint only sizes the buffer, which any size serves correctly.
  ByteBuffer output = ByteBuffer::uninitialized(pieceFor(size_hint));
  std::span<const std::uint8_t> input;
  std::uint64_t produced = 0;
  for (;;) {
    if (input.empty() && !payload.exhausted()) {
      input = payload.next();
    }
    // One byte beyond the limit is room enough to see it passed.
    const std::size_t room = std::min<std::uint64_t>(output.size(), kMaxLength + 1 - produced);
    const inflate::Step step = inflater.run(input, output.span().first(room));
    input = input.subspan(step.consumed);
    produced += step.produced;
    if (produced > kMaxLength) {
      dataTooLarge(payload);
    }
    if (step.produced != 0) {
      sink(output.span().first(step.produced));
    }
    const int code = loopCodeOf(step, !input.empty() || !payload.exhausted());
    if (code != result_code::kOk) {
      payload.drain();
      if (code == result_code::kStreamEnd) {
        return produced;
      }
      throw torva::ZlibError(code);
    }
  }
}

// The payload as the threaded inflaters read it, and the sink as they
// write to it, counting the data against the most a container can state.
// Both are called on the calling thread only.
class ThreadedEnds {
 public:
  ThreadedEnds(PayloadSource& payload, const ByteSink& sink)
      : read([this](std::span<std::uint8_t> buffer) { return fill(buffer); }),
        write([this](std::span<const std::uint8_t> piece) { take(piece); }),
        payload_(payload),
        sink_(sink) {}

  // The data's length once the stream ended with `status`, as the last run
  // of an inflater fed all of it; the rest of the payload is read first.
  std::uint64_t finish(inflate::Status status) {
    payload_.drain();
    const int code = loopCodeOf({.status = status}, false);
    if (code != result_code::kStreamEnd) {
      throw torva::ZlibError(code);
    }
    return produced_;
  }

  const inflate::StreamReader read;
  const inflate::DataWriter write;

 private:
  // Straight into the inflater's own buffer.
  std::size_t fill(std::span<std::uint8_t> buffer) { return payload_.nextInto(buffer).size(); }

  void take(std::span<const std::uint8_t> piece) {
    produced_ += piece.size();
    if (produced_ > kMaxLength) {
      dataTooLarge(payload_);
    }
    sink_(piece);
  }

  PayloadSource& payload_;
  const ByteSink& sink_;
  std::uint64_t produced_ = 0;
};

// As inflatePayload, on `threads` threads: the same data reaches `sink` in
// the same order, and the same error ends it.
std::uint64_t inflatePayloadOnThreads(PayloadSource& payload, unsigned threads,
                                      inflate::ChunkSizes sizes, const ByteSink& sink) {
  ThreadedEnds ends(payload, sink);
  return ends.finish(inflate::inflateOnThreads(ends.read, ends.write, threads, sizes).status);
}

// As inflatePayload, decoding on a second thread beside the checksum and
// the sink; nothing where that thread or its buffers cannot be had.
std::optional<std::uint64_t> inflatePayloadBeside(PayloadSource& payload, std::uint32_t size_hint,
                                                  const ByteSink& sink) {
  ThreadedEnds ends(payload, sink);
  const std::optional<inflate::Status> status =
      inflate::inflateBeside(ends.read, ends.write, pieceFor(size_hint));
  if (!status) {
    return std::nullopt;
  }
  return ends.finish(*status);
}

}  // namespace

std::uint64_t unpackStream(const io::File& f, const torva::ByteSink& sink,
                           const torva::ReadProgress& progress, unsigned threads,
                           inflate::ChunkSizes sizes, unsigned fewest_chunked) {
  std::array<std::uint8_t, kHeaderSize> header{};
  if (f.rawRead(header).size() < header.size()) {
    throw torva::TORVAException("Not a TORVA file");
  }
  const torva::TORVA_header wh(header);
  if (wh.compressed_size == 0) {
    f.rawRead({});  // an empty payload is the read error, as when reading it whole
  }
  PayloadSource payload(f, wh.compressed_size, progress);
  const unsigned usable = inflate::usableThreads(threads, wh.compressed_size, sizes);
  if (usable > 1 && usable >= fewest_chunked) {
    return inflatePayloadOnThreads(payload, usable, sizes, sink);
  }
  if (threads > 1) {
    if (const std::optional<std::uint64_t> length =
            inflatePayloadBeside(payload, wh.uncompressed_size, sink)) {
      return *length;
    }
  }
  return inflatePayload(payload, wh.uncompressed_size, sink);
}

}  // namespace qorlib::internal
