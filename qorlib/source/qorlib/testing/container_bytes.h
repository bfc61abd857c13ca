// For tests: containers built byte by byte, so that a header can say
// anything at all about the payload behind it.
#ifndef QORLIB_TESTING_CONTAINER_BYTES_H_
#define QORLIB_TESTING_CONTAINER_BYTES_H_

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "qorlib/internal/torva_layout.h"
#include "qorlib/testing/bytes.h"
#include "qorlib/torva/header.h"

namespace qorlib::testing {

using Magic = std::array<std::uint8_t, 8>;

// A header with the given fields followed by `payload`, whatever they say
// of each other.
inline Bytes containerBytes(std::uint32_t compressed_size, std::uint32_t uncompressed_size,
                            const Bytes& payload,
                            const Magic& magic = torva::TORVA_header::DEFAULTMAGIC) {
  Bytes out(internal::kHeaderSize);
  std::copy(magic.begin(), magic.end(), out.begin() + internal::kMagicOffset);
  internal::storeLittleEndian32(compressed_size, out.data() + internal::kCompressedSizeOffset);
  internal::storeLittleEndian32(uncompressed_size, out.data() + internal::kUncompressedSizeOffset);
  return concat(std::move(out), payload);
}

}  // namespace qorlib::testing

#endif  // QORLIB_TESTING_CONTAINER_BYTES_H_
