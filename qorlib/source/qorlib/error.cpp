/*
 * Builds the base error and names the kind that derived types may override.
 */
#include "qorlib/error.h"

#include <utility>

namespace qorlib {

Error::Error(std::string message, SourcePlace place)
    : message_(std::move(message)), place_(place) {}

std::string_view Error::kind() const noexcept {
  return "qorlib.Error";
}

}  // namespace qorlib
