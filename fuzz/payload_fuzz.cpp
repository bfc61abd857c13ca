// Inflates arbitrary bytes as a container's payload.  The first 4 bytes
// (little-endian) are the expected length, which only sizes the first
// output buffer: a hint of 4294967295 on a few bytes of input must not cost
// gigabytes, and whatever the hint, the payload unpacks as zlib's plainest
// inflate loop unpacks it: the same bytes, or an error of the same kind and
// message.
#include <cstdint>
#include <span>

#include "fuzz_target.h"
#include "qorlib/internal/torva_layout.h"
#include "qorlib/testing/outcome.h"
#include "qorlib/testing/zlib_reference.h"
#include "qorlib/torva/container.h"

namespace {

qorlib::testing::Outcome unpack(std::span<const std::uint8_t> payload, std::uint32_t hint) {
  return qorlib::testing::outcomeOf([&] { return qorlib::torva::uncompressTORVA(payload, hint); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) {
    return 0;
  }
  const std::uint32_t hint = qorlib::internal::loadLittleEndian32(data);
  const std::span<const std::uint8_t> payload(data + 4, size - 4);
  const qorlib::testing::Outcome expected = qorlib::testing::referenceUncompress(payload, 0);
  FUZZ_CHECK(unpack(payload, hint) == expected);
  // Without a hint the output starts at twice the input plus one and grows.
  FUZZ_CHECK(unpack(payload, 0) == expected);
  return 0;
}
