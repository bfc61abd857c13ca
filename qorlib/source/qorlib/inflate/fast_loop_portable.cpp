/*
 * Instantiates the shared loop with no target attribute, so this form needs no BMI2.
 */
#include "qorlib/inflate/fast_loop_body.h"

namespace qorlib::inflate {

FastStop decodeFastPortable(BitReader& in, Window& out, const DecodeTable& lit_len,
                            const DecodeTable& distance) {
  return fast_loop_body::decodeLoop(in, out, lit_len, distance);
}

}  // namespace qorlib::inflate
