// For tests: what an operation gave, the data or the error, as one value
// that two runs can be compared by.
#ifndef QORLIB_TESTING_OUTCOME_H_
#define QORLIB_TESTING_OUTCOME_H_

#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "qorlib/error.h"
#include "qorlib/testing/bytes.h"

namespace qorlib::testing {

// The data, or the error's kind and message ("KIND: MESSAGE").
struct Outcome {
  std::string error;
  Bytes data;
  bool operator==(const Outcome&) const = default;
};

inline std::string describe(const Error& error) {
  std::string text(error.kind());
  text += ": ";
  text += error.message();
  return text;
}

inline Outcome failure(const Error& error) {
  return {describe(error), {}};
}

// The outcome of a failure that zlib reports with `message`.
inline Outcome zlibFailure(std::string_view message) {
  std::string text("qorlib.torva.ZlibError: ");
  text += message;
  return {text, {}};
}

inline Outcome success(Bytes data) {
  return {"", std::move(data)};
}

inline std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  if (!o.error.empty()) {
    return os << "error \"" << o.error << "\"";
  }
  return os << o.data.size() << " bytes";
}

// Runs `operation`, which returns something that views as bytes, and
// catches every error of the library's hierarchy.
template <class Operation>
Outcome outcomeOf(Operation&& operation) {
  try {
    const auto result = operation();
    return success(toBytes(std::span<const std::uint8_t>(result)));
  } catch (const Error& e) {
    return failure(e);
  }
}

}  // namespace qorlib::testing

#endif  // QORLIB_TESTING_OUTCOME_H_
