// Built where the compiler can target BMI2 function by function; elsewhere
// the portable form alone runs, and this one is never called.
#include "qorlib/inflate/fast_loop.h"

#ifdef QORLIB_HAVE_BMI2_FORM

#include "qorlib/inflate/fast_loop_body.h"

namespace qorlib::inflate {

// Only this function is built for BMI2, the loop inlined into it: the rest
// of the library still runs on any x86-64 processor.
[[gnu::target("bmi2")]] FastStop decodeFastBmi2(BitReader& in, Window& out,
                                                const DecodeTable& lit_len,
                                                const DecodeTable& distance) {
  return fast_loop_body::decodeLoop(in, out, lit_len, distance);
}

}  // namespace qorlib::inflate

#endif
