#include "qorlib/torva/zlib_adapter.h"

// Lets zlib declare its input pointers const, so no cast is needed to feed
// it the caller's read-only data.
#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include "qorlib/internal/torva_layout.h"
#include "qorlib/internal/zlib_stream.h"

namespace qorlib::torva {

namespace {

std::string_view messageFor(int code) {
  switch (code) {
    case Z_STREAM_END:
      return "stream end";
    case Z_NEED_DICT:
      return "need dict";
    case Z_ERRNO:
      return "errno";
    case Z_STREAM_ERROR:
      return "stream error";
    case Z_DATA_ERROR:
      return "data error";
    case Z_MEM_ERROR:
      return "mem error";
    case Z_BUF_ERROR:
      return "buf error";
    case Z_VERSION_ERROR:
      return "version error";
    default:
      return "unknown error";
  }
}

}  // namespace

ZlibError::ZlibError(int code) : Error(std::string(messageFor(code)), SourcePlace::current()) {}

std::string_view ZlibError::kind() const noexcept {
  return "qorlib.torva.ZlibError";
}

OutputTooLargeError::OutputTooLargeError(std::string message, SourcePlace place)
    : Error(std::move(message), place) {}

std::string_view OutputTooLargeError::kind() const noexcept {
  return "qorlib.torva.OutputTooLargeError";
}

ByteBuffer zlibCompress(std::span<const std::uint8_t> data, int level) {
  return internal::zlibCompressAfter(0, data, level);
}

ByteBuffer zlibUncompress(std::span<const std::uint8_t> data, std::uint32_t size_hint,
                          int window_bits) {
  return internal::inflateAll({data, 0}, size_hint, window_bits);
}

}  // namespace qorlib::torva

namespace qorlib::internal {

namespace {

using torva::OutputTooLargeError;
using torva::ZlibError;

// zlib counts the input and output of one call in 32 bits.
constexpr std::uint64_t kMaxPiece = std::numeric_limits<uInt>::max();

// What one inflate call can write for `input` fresh bytes: deflate expands at
// most 1032:1, plus the rest of a match (up to 258 bytes) left by the call
// before.  Sizing the output by it keeps a huge size hint on a small input
// from committing memory that the data can never fill.
std::uint64_t likelyOutputOf(std::uint64_t input) {
  return 1032 * input + 258;
}

// Feeds zlib the bytes at hand and then the zero tail, in pieces that fit
// zlib's 32-bit counters.  The zeros come from one small static block.
class PieceFeeder {
 public:
  explicit PieceFeeder(InflateInput input) : bytes_(input.bytes), zeros_(input.zero_tail) {}

  // Points `stream` at the next piece once it has used up the current one.
  void feed(z_stream& stream) {
    if (stream.avail_in != 0) {
      return;
    }
    if (!bytes_.empty()) {
      const std::size_t piece = std::min<std::uint64_t>(bytes_.size(), kMaxPiece);
      stream.next_in = bytes_.data();
      stream.avail_in = static_cast<uInt>(piece);
      bytes_ = bytes_.subspan(piece);
    } else if (zeros_ != 0) {
      const std::size_t piece = std::min<std::uint64_t>(zeros_, kZeros.size());
      stream.next_in = kZeros.data();
      stream.avail_in = static_cast<uInt>(piece);
      zeros_ -= piece;
    }
  }

  bool exhausted(const z_stream& stream) const {
    return stream.avail_in == 0 && bytes_.empty() && zeros_ == 0;
  }

 private:
  static constexpr std::array<std::uint8_t, 1024> kZeros{};
  std::span<const std::uint8_t> bytes_;
  std::uint64_t zeros_;
};

// One inflate state and its growing output.  A round behaves as one inflate
// call over all the remaining input with `room` bytes of output, but is made
// of as many calls as the input pieces and the output growth need; inflate's
// results do not depend on how input and output are split.
//
// An Inflater in counting mode writes every piece of output into one small
// scratch window and keeps only the count: it reaches the same outcome as a
// keeping one, without the memory.
class Inflater {
 public:
  enum class Mode { keep, count };

  Inflater(InflateInput input, int window_bits, Mode mode) : feeder_(input), mode_(mode) {
    const int ret = inflateInit2(&stream_, window_bits);
    if (ret != Z_OK) {
      throw ZlibError(ret);
    }
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  // On failure the result of inflateEnd does not matter: an error is
  // already on its way.
  ~Inflater() {
    if (!ended_) {
      inflateEnd(&stream_);
    }
  }

  std::uint64_t produced() const { return produced_; }

  int round(std::uint64_t room) {
    bool moved = false;
    int ret = Z_OK;
    do {
      feeder_.feed(stream_);
      const uInt in_before = stream_.avail_in;
      const uInt out_before = prepareOutput(room);
      ret = inflate(&stream_, Z_NO_FLUSH);
      const uInt written = out_before - stream_.avail_out;
      produced_ += written;
      room -= written;
      moved = moved || written != 0 || stream_.avail_in != in_before;
    } while (ret == Z_OK && room != 0 && (stream_.avail_out == 0 || !feeder_.exhausted(stream_)));
    // A later call of the round that finds nothing to do after earlier calls
    // moved data is no failure: one call over everything would report Z_OK.
    return ret == Z_BUF_ERROR && moved ? Z_OK : ret;
  }

  // Ends the stream and returns what it kept, cut to its length (nothing in
  // counting mode).
  ByteBuffer finish() {
    ended_ = true;
    const int ret = inflateEnd(&stream_);
    if (ret != Z_OK) {
      throw ZlibError(ret);
    }
    if (mode_ == Mode::count) {
      return ByteBuffer();
    }
    output_.resize(produced_);
    return std::move(output_);
  }

 private:
  // Grows the output, without zero-filling it, to hold what this call is
  // likely to write, and returns the room given to zlib.
  uInt prepareOutput(std::uint64_t room) {
    if (mode_ == Mode::count) {
      return pointAtScratch(room);
    }
    const std::uint64_t wanted =
        std::min<std::uint64_t>({room, likelyOutputOf(stream_.avail_in), kMaxPiece});
    if (output_.size() - produced_ < wanted) {
      // Doubling keeps repeated growth cheap; the round's end bounds it.
      const std::uint64_t doubled = std::min<std::uint64_t>(2 * output_.size(), produced_ + room);
      output_.resize(std::max(produced_ + wanted, doubled));
    }
    stream_.next_out = output_.data() + produced_;
    stream_.avail_out =
        static_cast<uInt>(std::min<std::uint64_t>({output_.size() - produced_, room, kMaxPiece}));
    return stream_.avail_out;
  }

  uInt pointAtScratch(std::uint64_t room) {
    if (output_.empty()) {
      output_ = ByteBuffer::uninitialized(kScratchSize);
    }
    stream_.next_out = output_.data();
    stream_.avail_out = static_cast<uInt>(std::min<std::uint64_t>(room, kScratchSize));
    return stream_.avail_out;
  }

  static constexpr std::size_t kScratchSize = std::size_t{1} << 16;
  z_stream stream_{};
  PieceFeeder feeder_;
  Mode mode_;
  ByteBuffer output_;
  std::uint64_t produced_ = 0;
  bool ended_ = false;
};

}  // namespace

ByteBuffer zlibCompressAfter(std::size_t prefix, std::span<const std::uint8_t> data, int level,
                             std::uint64_t max_output) {
  const std::uint64_t n = data.size();
  // The destination's size is part of the result: at level 0 it decides how
  // zlib cuts the data into stored blocks.  Capping it at the largest length
  // a container can state changes no stream that fits: zlib hands its output
  // room to deflate in pieces of at most that size anyway.
  // zlib takes lengths as unsigned long, which is 32 bits wide on Windows:
  // more data than that cannot be handed over in one call there.
  const auto source_length = static_cast<uLong>(n);
  if (source_length != n) {
    throw Error("Data exceeds 4294967295 bytes, more than zlib takes in one call here");
  }
  uLongf length = static_cast<uLongf>(std::min<std::uint64_t>(
      {compressDestinationSize(n), max_output, std::numeric_limits<uLongf>::max()}));
  ByteBuffer out = ByteBuffer::uninitialized(prefix + length);
  const int ret = compress2(out.data() + prefix, &length, data.data(), source_length, level);
  if (ret == Z_BUF_ERROR) {
    throw OutputTooLargeError("Compressed data exceeds 4294967295 bytes");
  }
  if (ret != Z_OK) {
    throw ZlibError(ret);
  }
  out.resize(prefix + length);
  return out;
}

namespace {

// Runs the rounds of the unpacking loop until the stream ends, and returns
// the number of bytes it produced.  Throws what the loop raises.
std::uint64_t runRounds(Inflater& inflater, std::uint64_t input_size, std::uint32_t size_hint,
                        std::uint64_t max_output) {
  // One byte beyond the limit is the sentinel: a stream that writes it would
  // pass the limit, and one that ends at the limit still fits.
  const std::uint64_t capacity = max_output + 1;
  std::uint64_t target = std::min(size_hint != 0 ? size_hint : 2 * input_size + 1, capacity);
  for (;;) {
    const int ret = inflater.round(target - inflater.produced());
    if (inflater.produced() > max_output) {
      throw OutputTooLargeError("Uncompressed data exceeds 4294967295 bytes");
    }
    if (ret == Z_STREAM_END) {
      return inflater.produced();
    }
    if (ret != Z_OK) {
      throw ZlibError(ret);
    }
    target = std::min(2 * target, capacity);
  }
}

}  // namespace

ByteBuffer inflateAll(InflateInput input, std::uint32_t size_hint, int window_bits,
                      std::uint64_t max_output) {
  const std::uint64_t n = input.bytes.size() + input.zero_tail;
  if (input.zero_tail != 0) {
    // A payload that ended early goes on in zeros, and a few real bytes of
    // Huffman tables can make zeros inflate to gigabytes.  Such a stream is
    // first run through a scratch window: an error comes without committing
    // any output memory, and a success gives the exact output size.
    Inflater counter(input, window_bits, Inflater::Mode::count);
    const std::uint64_t total = runRounds(counter, n, size_hint, max_output);
    counter.finish();
    if (total != 0) {
      size_hint = static_cast<std::uint32_t>(total);
    }
  }
  Inflater inflater(input, window_bits, Inflater::Mode::keep);
  runRounds(inflater, n, size_hint, max_output);
  return inflater.finish();
}

}  // namespace qorlib::internal
