// zlib's deflate and inflate fed in pieces: the streaming packer's engine for
// levels 1 to 9, and the streaming unpacker.
#ifndef QORLIB_INTERNAL_ZLIB_STEPS_H_
#define QORLIB_INTERNAL_ZLIB_STEPS_H_

#include <cstdint>
#include <memory>
#include <span>

#include "qorlib/internal/compressor.h"

namespace qorlib::internal {

// zlib's deflate with compress2's settings (15-bit window, default memory
// level and strategy), called with Z_NO_FLUSH until the last input and then
// with Z_FINISH.  At levels 1 to 9 how the input and the output are cut into
// pieces does not change a byte of the stream: it equals compress2's.
// Throws ZlibError when zlib fails ("mem error" when its state cannot be had).
class ZlibDeflater final : public Compressor {
 public:
  explicit ZlibDeflater(int level);
  ~ZlibDeflater() override;
  ZlibDeflater(const ZlibDeflater&) = delete;
  ZlibDeflater& operator=(const ZlibDeflater&) = delete;

  Step run(std::span<const std::uint8_t> input, std::span<std::uint8_t> output, bool last) override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

class ZlibInflater {
 public:
  // Throws ZlibError when inflateInit2 refuses `window_bits` or memory.
  explicit ZlibInflater(int window_bits);
  ~ZlibInflater();
  ZlibInflater(const ZlibInflater&) = delete;
  ZlibInflater& operator=(const ZlibInflater&) = delete;

  struct Outcome {
    Step step;
    int code;  // what inflate returned (Z_OK, Z_STREAM_END, or a failure)
  };

  // One inflate call with Z_NO_FLUSH over `input` into `output`.  A call
  // that can move nothing returns Z_BUF_ERROR and is no failure by itself:
  // the caller knows whether more input is coming.
  Outcome run(std::span<const std::uint8_t> input, std::span<std::uint8_t> output);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qorlib::internal

#endif  // QORLIB_INTERNAL_ZLIB_STEPS_H_
