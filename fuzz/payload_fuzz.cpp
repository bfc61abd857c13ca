// Inflates arbitrary bytes as a container's payload.  The first 4 bytes
// (little-endian) are the expected length, which only sizes the first
// output buffer: a hint of 4294967295 on a few bytes of input must not cost
// gigabytes, and whatever the hint, the same payload unpacks the same way:
// the same bytes, or the same error.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>

#include "fuzz_target.h"
#include "qorlib/error.h"
#include "qorlib/internal/torva_layout.h"
#include "qorlib/torva/container.h"

namespace {

// What unpacking gave: the bytes, or the error's kind and message.
struct Outcome {
  qorlib::ByteBuffer bytes;
  std::string error;
};

Outcome unpack(std::span<const std::uint8_t> payload, std::uint32_t hint) {
  try {
    return {qorlib::torva::uncompressTORVA(payload, hint), {}};
  } catch (const qorlib::Error& error) {
    return {{}, std::string(error.kind()) + ": " + error.message()};
  }
}

bool operator==(const Outcome& a, const Outcome& b) {
  const std::span<const std::uint8_t> x = a.bytes;
  const std::span<const std::uint8_t> y = b.bytes;
  return a.error == b.error && std::equal(x.begin(), x.end(), y.begin(), y.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) {
    return 0;
  }
  const std::uint32_t hint = qorlib::internal::loadLittleEndian32(data);
  const std::span<const std::uint8_t> payload(data + 4, size - 4);
  // Without a hint the output starts at twice the input plus one and grows.
  FUZZ_CHECK(unpack(payload, hint) == unpack(payload, 0));
  return 0;
}
