// What one run of the engine did, as the deflater reports it and its parts
// count it.
#ifndef QORLIB_DEFLATE_STEP_H_
#define QORLIB_DEFLATE_STEP_H_

#include <cstddef>

namespace qorlib::deflate {

struct Step {
  std::size_t consumed = 0;  // input bytes taken (the rest must be offered again)
  std::size_t produced = 0;  // output bytes written at the front of the output
  bool done = false;         // the stream is complete; further runs do nothing
  bool operator==(const Step&) const = default;
};

}  // namespace qorlib::deflate

#endif  // QORLIB_DEFLATE_STEP_H_
