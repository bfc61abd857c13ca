#include "qorlib/internal/zlib_steps.h"

#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <limits>

#include "qorlib/torva/zlib_adapter.h"

namespace qorlib::internal {

namespace {

// One zlib call over as much of the input and the output as its 32-bit
// counters can take; the step says what the call moved.
class Piece {
 public:
  Piece(z_stream& stream, std::span<const std::uint8_t> input, std::span<std::uint8_t> output)
      : stream_(stream), in_(clamp(input.size())), out_(clamp(output.size())) {
    stream.next_in = input.data();
    stream.avail_in = in_;
    stream.next_out = output.data();
    stream.avail_out = out_;
  }

  Step step(bool finished) const {
    return {in_ - stream_.avail_in, out_ - stream_.avail_out, finished};
  }

 private:
  static uInt clamp(std::size_t size) {
    return static_cast<uInt>(std::min<std::size_t>(size, std::numeric_limits<uInt>::max()));
  }

  const z_stream& stream_;
  uInt in_;
  uInt out_;
};

}  // namespace

struct ZlibInflater::State {
  z_stream stream{};
};

ZlibInflater::ZlibInflater(int window_bits) : state_(std::make_unique<State>()) {
  const int ret = inflateInit2(&state_->stream, window_bits);
  if (ret != Z_OK) {
    throw torva::ZlibError(ret);
  }
}

// The result of inflateEnd does not matter here: the stream's outcome was
// decided by the calls before.
ZlibInflater::~ZlibInflater() {
  inflateEnd(&state_->stream);
}

ZlibInflater::Outcome ZlibInflater::run(std::span<const std::uint8_t> input,
                                        std::span<std::uint8_t> output) {
  const Piece piece(state_->stream, input, output);
  const int ret = inflate(&state_->stream, Z_NO_FLUSH);
  return {piece.step(ret == Z_STREAM_END), ret};
}

}  // namespace qorlib::internal
