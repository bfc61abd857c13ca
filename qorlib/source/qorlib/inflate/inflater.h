// The library's inflate engine: takes a zlib stream (or a raw deflate
// stream) in pieces of any size and hands the data out in pieces of any
// size, holding its 32 KiB window and fixed buffers only.  For every byte
// string it reaches the outcome zlib 1.2.13's inflate reaches: the same data
// up to the stream's end, or the same failure at the same point.
#ifndef QORLIB_INFLATE_INFLATER_H_
#define QORLIB_INFLATE_INFLATER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "qorlib/inflate/zlib_wrapper.h"

namespace qorlib::inflate {

// How a run ended.
enum class Status {
  // Took all of the input or filled all of the output room: run again with
  // more of either.  A run that could move nothing at all (consumed and
  // produced both 0) is the caller's "buf error" once no input follows.
  more,
  // The stream is complete and its checksum matched.  Input after the
  // stream's end is left unconsumed; further runs return end and move nothing.
  end,
  // The stream is damaged: zlib's Z_DATA_ERROR ("data error").  Further runs
  // return it again and move nothing.
  data_error,
  // The zlib header asks for a preset dictionary: zlib's Z_NEED_DICT
  // ("need dict").  Further runs return it again.
  need_dict,
};

// What one run did.
struct Step {
  std::size_t consumed = 0;  // input bytes taken, from the front of the input
  std::size_t produced = 0;  // data bytes written, from the front of the output
  Status status = Status::more;
  bool operator==(const Step&) const = default;
};

// One stream.  Not copyable.
class Inflater {
 public:
  // `window_bits` has the meaning zlib's inflateInit2 gives it for the forms
  // supported here: 8 to 15 for a zlib-wrapped stream whose header may state
  // a window of at most 2^window_bits bytes, 0 for one that takes the
  // header's window, -8 to -15 for raw deflate data (no header, no checksum).
  // Any other value is a programming error (contract assertion): callers
  // that take it from outside check it with `supportsWindowBits` first.
  // Allocation failure throws std::bad_alloc.
  explicit Inflater(int window_bits = kLargestWindowBits);
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  static bool supportsWindowBits(int window_bits);

  // For raw data, before the first run, as zlib's inflateSetDictionary:
  // `data`'s last 32 KiB are the data before the stream, which its matches
  // may copy from.  With `prime`, a stream can go on from a block's start
  // reached elsewhere.
  void setDictionary(std::span<const std::uint8_t> data);
  // For raw data, before the first run, as zlib's inflatePrime: the low
  // `count` bits of `value` (at most 16) come before the input.
  void prime(unsigned count, std::uint32_t value);

  // For a zlib-wrapped stream, before the first run: the data is not summed
  // here, so that a caller can sum what it is handed on another thread.
  // The stream then ends at its trailer whatever checksum it states, and
  // `statedChecksum` gives that checksum for the caller to judge: a
  // mismatch is the data error the engine would have returned.
  void leaveChecksum();
  // The Adler-32 the trailer states, once a run has returned end; 0 before.
  std::uint32_t statedChecksum() const;

  // Takes stream bytes from `input` and writes data into `output`, as far as
  // either allows, as one call of zlib's inflate with Z_NO_FLUSH does.
  // Throws nothing.
  Step run(std::span<const std::uint8_t> input, std::span<std::uint8_t> output);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qorlib::inflate

#endif  // QORLIB_INFLATE_INFLATER_H_
