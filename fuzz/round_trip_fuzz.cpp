// Packs arbitrary data at every level and unpacks it again.  The container
// must be the header followed by exactly what zlib's compress2 makes of the
// data in a destination of n + ceil(n / 1024) + 12 bytes, and unpacking it
// must give the data back, byte for byte.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_target.h"
#include "qorlib/torva/container.h"
#include "qorlib/torva/header.h"

namespace {

constexpr std::size_t kHeaderSize = 16;

std::vector<std::uint8_t> referenceStream(std::span<const std::uint8_t> data, int level) {
  const std::size_t n = data.size();
  uLongf length = n + (n + 1023) / 1024 + 12;
  std::vector<std::uint8_t> stream(length);
  FUZZ_CHECK(compress2(stream.data(), &length, data.data(), n, level) == Z_OK);
  stream.resize(length);
  return stream;
}

std::uint32_t littleEndian32(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

bool equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

void checkLevel(std::span<const std::uint8_t> data, int level) {
  using qorlib::torva::TORVA_header;
  const qorlib::ByteBuffer container = qorlib::torva::compressTORVA(data, level);
  const std::vector<std::uint8_t> stream = referenceStream(data, level);
  FUZZ_CHECK(container.size() == kHeaderSize + stream.size());
  const std::span<const std::uint8_t> bytes = container;
  FUZZ_CHECK(equal(bytes.first(8), TORVA_header::DEFAULTMAGIC));
  FUZZ_CHECK(littleEndian32(bytes.data() + 8) == stream.size());
  FUZZ_CHECK(littleEndian32(bytes.data() + 12) == data.size());
  const std::span<const std::uint8_t> payload = bytes.subspan(kHeaderSize);
  FUZZ_CHECK(equal(payload, stream));
  const auto size = static_cast<std::uint32_t>(data.size());
  FUZZ_CHECK(equal(qorlib::torva::uncompressTORVA(payload, size), data));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  for (int level = 0; level <= 9; ++level) {
    checkLevel(input, level);
  }
  return 0;
}
