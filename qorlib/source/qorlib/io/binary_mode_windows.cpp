#include <fcntl.h>
#include <io.h>

#include "qorlib/internal/binary_mode.h"

namespace qorlib::internal {

// In text mode the C library would write "\r\n" for each "\n", read "\r\n" as
// "\n" and stop reading at a Ctrl-Z byte.
void makeBinary(std::FILE* stream) noexcept {
  ::_setmode(::_fileno(stream), _O_BINARY);
}

}  // namespace qorlib::internal
