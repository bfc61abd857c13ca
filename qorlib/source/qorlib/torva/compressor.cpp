#include "qorlib/internal/compressor.h"

#include "qorlib/deflate/deflater.h"
#include "qorlib/internal/contract.h"

namespace qorlib::internal {

namespace {

// The library's own deflate engine, which writes compress2's stream at every
// level for any cut of the input and the output.
class EngineCompressor final : public Compressor {
 public:
  EngineCompressor(int level, unsigned threads, std::uint64_t length)
      : engine_(level, threads, {}, length) {}

  Step run(std::span<const std::uint8_t> input, std::span<std::uint8_t> output,
           bool last) override {
    const deflate::Step step = engine_.run(input, output, last);
    return {step.consumed, step.produced, step.done};
  }

 private:
  deflate::Deflater engine_;
};

}  // namespace

std::unique_ptr<Compressor> makeCompressor(int level, unsigned threads, std::uint64_t length) {
  QORLIB_EXPECTS(level >= 0 && level <= 9);
  return std::make_unique<EngineCompressor>(level, threads, length);
}

unsigned compressorThreads(int level, unsigned threads, std::uint64_t length) {
  QORLIB_EXPECTS(level >= 0 && level <= 9);
  return deflate::Deflater::usableThreads(level, threads, {}, length);
}

}  // namespace qorlib::internal
