// Where the bytes of one path's result go while they are produced.
#ifndef TORVATOOL_RESULT_SINK_H_
#define TORVATOOL_RESULT_SINK_H_

#include <cstdint>
#include <memory>
#include <span>

#include "qorlib/io/file.h"
#include "torvatool/platform.h"

namespace torvatool {

// A result is appended piece by piece; bytes appended may be overwritten
// later (a container's header, known last); complete() delivers the whole.
// A sink destroyed before complete() delivers nothing.
class ResultSink {
 public:
  virtual ~ResultSink() = default;
  virtual void append(std::span<const std::uint8_t> bytes) = 0;
  virtual void overwrite(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;
  // Claims the place the result is to take, for the open `input`, where
  // the result was made before its place was claimed (an output made by
  // platform::createTemporaryOutput): as platform::OutputFile::claim.
  // Standard output has no place to claim.
  virtual platform::OutputStatus claimPlace(const qorlib::io::File& input, bool replace) = 0;
  // Returns false, delivering nothing, when the place the result was to
  // take was taken by another file meanwhile.  Throws qorlib::io::IOError
  // "Wrote N instead of M objects of type void to file `NAME'" when the
  // result could not be written whole (N bytes of the M of the result), and
  // what delivering it throws.
  [[nodiscard]] virtual bool complete() = 0;
  // Whether a write of the result failed already, so that complete() would
  // report it.
  virtual bool writeFailed() const = 0;
};

// Holds the result until it is complete and then writes it to `out`, so that
// nothing of a result that fails reaches the stream.  The first few MiB are
// held in memory, the rest of a larger result in a scratch file, which may
// throw what creating one throws.  A failed write to the scratch file is
// remembered and reported by complete() as a write of none of the result.
std::unique_ptr<ResultSink> holdFor(qorlib::io::File out);

// Writes the result into `output`'s temporary as it comes and commits it
// when complete.  A failed write is remembered, and the rest of the result
// is only counted, so that the error can state both sizes.
std::unique_ptr<ResultSink> writeInto(std::unique_ptr<platform::OutputFile> output);

}  // namespace torvatool

#endif  // TORVATOOL_RESULT_SINK_H_
