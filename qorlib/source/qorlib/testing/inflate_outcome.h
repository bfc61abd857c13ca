// For tests: where inflating one stream ended and what it gave, in one form
// for zlib's inflate and for the library's engine, and the rule by which the
// two must agree.
#ifndef QORLIB_TESTING_INFLATE_OUTCOME_H_
#define QORLIB_TESTING_INFLATE_OUTCOME_H_

#include <algorithm>
#include <cstddef>
#include <ostream>

#include "qorlib/testing/bytes.h"

namespace qorlib::testing {

enum class InflateEnd {
  stream_end,  // the whole stream, its checksum matched
  data_error,  // zlib's Z_DATA_ERROR
  need_dict,   // zlib's Z_NEED_DICT
  buf_error,   // the input ran out first
  stalled,     // a run moved nothing though it had input and room
  restless,    // a run after the end moved something or changed its mind
  overrun,     // more data than the caller allowed
};

struct Inflated {
  InflateEnd end = InflateEnd::stalled;
  Bytes data;                // every byte handed out, in order
  std::size_t consumed = 0;  // input bytes taken
  bool operator==(const Inflated&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Inflated& o) {
  static constexpr const char* kNames[] = {"stream end", "data error", "need dict", "buf error",
                                           "stalled",    "restless",   "overrun"};
  return os << kNames[static_cast<int>(o.end)] << " after " << o.consumed << " bytes in, "
            << o.data.size() << " out";
}

// Whether `actual` reaches zlib's outcome `expected`.  A complete stream must
// give exactly zlib's data and take exactly zlib's input, so that what follows
// the stream stays for the caller.  A stream that fails must fail the same
// way, and anything handed out before must be zlib's data: a failure may be
// seen a little earlier than zlib writes its last bytes, never later.
inline bool reachesOutcome(const Inflated& expected, const Inflated& actual) {
  if (actual.end != expected.end) {
    return false;
  }
  if (expected.end == InflateEnd::stream_end) {
    return actual == expected;
  }
  return actual.data.size() <= expected.data.size() &&
         std::equal(actual.data.begin(), actual.data.end(), expected.data.begin());
}

}  // namespace qorlib::testing

#endif  // QORLIB_TESTING_INFLATE_OUTCOME_H_
