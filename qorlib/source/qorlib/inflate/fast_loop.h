// The inner loop of a Huffman block while plenty of input and output room
// are at hand: a 64-bit bit buffer refilled a word at a time, up to three
// literals per refill, and match copies 8 or 16 bytes at a time into the
// slack past the window's fast limit.  It stops a round early of the input's
// end and at that limit, where the careful steps take over.
#ifndef QORLIB_INFLATE_FAST_LOOP_H_
#define QORLIB_INFLATE_FAST_LOOP_H_

#include <cstddef>

#include "qorlib/inflate/bit_reader.h"
#include "qorlib/inflate/decode_table.h"
#include "qorlib/inflate/window.h"

namespace qorlib::inflate {

// Input the loop keeps in hand: a round refills at most twice, each refill
// loading a whole word.
inline constexpr std::size_t kFastInputMargin = 32;

enum class FastStop {
  margin,        // near the end of the input or at the limit
  end_of_block,  // the block's end code was taken
  bad,           // an invalid code or a distance beyond the data
};

inline bool canDecodeFast(const BitReader& in, const Window& out) {
  return in.bytesLeft() >= kFastInputMargin && !out.atFastLimit();
}

// The loop is compiled in a portable form and, on x86-64, in one that uses
// BMI2; the best form the processor runs is chosen once, at run time.
enum class FastForm { portable, bmi2 };
bool fastFormRuns(FastForm form);
FastForm bestFastForm();

// Decodes symbols of the block whose codes are `lit_len` and `distance`,
// with the loop's form `form` (one that runs here).  Leaves `in` holding
// only bits of partly used bytes, as far as the bytes came from its
// current input.
FastStop decodeFast(BitReader& in, Window& out, const DecodeTable& lit_len,
                    const DecodeTable& distance, FastForm form);

}  // namespace qorlib::inflate

#endif  // QORLIB_INFLATE_FAST_LOOP_H_
