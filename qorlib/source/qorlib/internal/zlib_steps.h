// zlib's inflate fed in pieces: the streaming unpacker's engine.
#ifndef QORLIB_INTERNAL_ZLIB_STEPS_H_
#define QORLIB_INTERNAL_ZLIB_STEPS_H_

#include <cstdint>
#include <memory>
#include <span>

#include "qorlib/internal/compressor.h"

namespace qorlib::internal {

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
