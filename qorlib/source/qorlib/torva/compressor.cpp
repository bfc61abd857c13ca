#include "qorlib/internal/compressor.h"

#include "qorlib/internal/contract.h"
#include "qorlib/internal/stored_deflater.h"
#include "qorlib/internal/zlib_steps.h"

namespace qorlib::internal {

std::unique_ptr<Compressor> makeCompressor(int level) {
  QORLIB_EXPECTS(level >= 0 && level <= 9);
  if (level == 0) {
    return std::make_unique<StoredDeflater>();
  }
  return std::make_unique<ZlibDeflater>(level);
}

}  // namespace qorlib::internal
