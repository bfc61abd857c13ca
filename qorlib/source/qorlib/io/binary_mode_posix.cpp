#include "qorlib/internal/binary_mode.h"

namespace qorlib::internal {

// POSIX streams never translate: text and binary mode are the same.
void makeBinary(std::FILE*) noexcept {}

}  // namespace qorlib::internal
