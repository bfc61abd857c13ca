#include "qorlib/inflate/fast_loop.h"

namespace qorlib::inflate {

bool fastFormRuns(FastForm form) {
#ifdef QORLIB_HAVE_BMI2_FORM
  if (form == FastForm::bmi2) {
    return __builtin_cpu_supports("bmi2") != 0;
  }
#endif
  return form == FastForm::portable;
}

FastForm bestFastForm() {
  static const FastForm best = fastFormRuns(FastForm::bmi2) ? FastForm::bmi2 : FastForm::portable;
  return best;
}

FastStop decodeFast(BitReader& in, Window& out, const DecodeTable& lit_len,
                    const DecodeTable& distance, FastForm form) {
#ifdef QORLIB_HAVE_BMI2_FORM
  if (form == FastForm::bmi2) {
    return decodeFastBmi2(in, out, lit_len, distance);
  }
#endif
  return decodeFastPortable(in, out, lit_len, distance);
}

}  // namespace qorlib::inflate
