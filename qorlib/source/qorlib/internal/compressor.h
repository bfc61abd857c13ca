// The compressor behind the streaming packer: one zlib stream made step by
// step from input pieces into output pieces.  This is the one place that
// decides which deflate engine packs a container; whatever it picks must
// give exactly the bytes of zlib's compress2 at the same level.
#ifndef QORLIB_INTERNAL_COMPRESSOR_H_
#define QORLIB_INTERNAL_COMPRESSOR_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace qorlib::internal {

// What one step did.
struct Step {
  std::size_t consumed = 0;  // input bytes taken, from the front of the input
  std::size_t produced = 0;  // output bytes written, from the front of the output
  bool finished = false;     // the stream is complete; nothing more will come
};

// A deflate engine with a zlib-like step.  `run` takes what it can of
// `input`, writes what it can into `output` and reports both; `last` says
// that no input follows `input`.  A caller repeats the step, giving the
// input not yet consumed and fresh output room, until it reports finished.
// Throws std::bad_alloc when memory runs out.
class Compressor {
 public:
  virtual ~Compressor() = default;
  virtual Step run(std::span<const std::uint8_t> input, std::span<std::uint8_t> output,
                   bool last) = 0;
};

// The engine for `level` (0 to 9, a contract assertion), on up to `threads`
// threads (0 counts as 1) as far as data of at most `length` bytes can use
// them.
std::unique_ptr<Compressor> makeCompressor(int level, unsigned threads = 1,
                                           std::uint64_t length = UINT64_MAX);

// How many of `threads` the engine makeCompressor gives for `level` and
// `length` runs on.
unsigned compressorThreads(int level, unsigned threads, std::uint64_t length);

}  // namespace qorlib::internal

#endif  // QORLIB_INTERNAL_COMPRESSOR_H_
