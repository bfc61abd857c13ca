// Contract checks: preconditions that callers guarantee.  A violated
// precondition is a programming error, not bad input, so it ends the process
// at once in every build type instead of raising an error that a caller
// could mistake for a problem with the data.
#ifndef QORLIB_INTERNAL_CONTRACT_H_
#define QORLIB_INTERNAL_CONTRACT_H_

#include <cstdlib>

namespace qorlib::internal {

[[noreturn]] inline void contractViolated() noexcept {
  std::abort();
}

}  // namespace qorlib::internal

#define QORLIB_EXPECTS(condition) \
  ((condition) ? static_cast<void>(0) : ::qorlib::internal::contractViolated())

#endif  // QORLIB_INTERNAL_CONTRACT_H_
