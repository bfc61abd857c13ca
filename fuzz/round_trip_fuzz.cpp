// Packs arbitrary data at every level and unpacks it again.  The container
// must be the header followed by exactly what zlib's compress2 makes of the
// data in the room a container's stream is given, and unpacking it must give
// the data back, byte for byte.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_target.h"
#include "qorlib/internal/torva_layout.h"
#include "qorlib/testing/zlib_reference.h"
#include "qorlib/torva/container.h"
#include "qorlib/torva/header.h"

namespace {

using namespace qorlib::internal;
using qorlib::testing::Bytes;
using qorlib::testing::referenceCompress;

bool equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

void checkLevel(std::span<const std::uint8_t> data, int level) {
  using qorlib::torva::TORVA_header;
  const qorlib::ByteBuffer container = qorlib::torva::compressTORVA(data, level);
  const Bytes stream = referenceCompress(data, level);
  FUZZ_CHECK(!stream.empty());  // a zlib stream is never empty: compress2 failed
  FUZZ_CHECK(container.size() == kHeaderSize + stream.size());
  const std::span<const std::uint8_t> bytes = container;
  FUZZ_CHECK(equal(bytes.subspan(kMagicOffset, 8), TORVA_header::DEFAULTMAGIC));
  FUZZ_CHECK(loadLittleEndian32(bytes.data() + kCompressedSizeOffset) == stream.size());
  FUZZ_CHECK(loadLittleEndian32(bytes.data() + kUncompressedSizeOffset) == data.size());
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
