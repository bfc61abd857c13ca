// The result codes that ZlibError carries and the unpacking loops pass on,
// numbered as zlib's interface numbers them, so that a code from either
// side means the same and names the same message.
#ifndef QORLIB_INTERNAL_RESULT_CODE_H_
#define QORLIB_INTERNAL_RESULT_CODE_H_

namespace qorlib::internal::result_code {

inline constexpr int kOk = 0;
inline constexpr int kStreamEnd = 1;
inline constexpr int kNeedDict = 2;
inline constexpr int kErrno = -1;
inline constexpr int kStreamError = -2;
inline constexpr int kDataError = -3;
inline constexpr int kMemError = -4;
inline constexpr int kBufError = -5;
inline constexpr int kVersionError = -6;

}  // namespace qorlib::internal::result_code

#endif  // QORLIB_INTERNAL_RESULT_CODE_H_
