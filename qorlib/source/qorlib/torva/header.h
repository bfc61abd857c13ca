// The TORVA container header and the library's error type.
//
// A container is a 16-byte header followed by one zlib stream:
//   bytes 0-7    magic, DEFAULTMAGIC (00 10 01 54 4F 52 56 41)
//   bytes 8-11   compressed size: length of the zlib stream, little-endian
//   bytes 12-15  uncompressed size: length of the data, little-endian
// Both sizes are unsigned 32-bit, 0 to 4294967295.
#ifndef QORLIB_TORVA_HEADER_H_
#define QORLIB_TORVA_HEADER_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "qorlib/error.h"

namespace qorlib::torva {

// The library's error for input that is not a container and for input too
// large for a container's 32-bit lengths.  Kind name
// "qorlib.torva.TORVAException".  Whichever operation raises it, its place
// is the library module's, "qorlib\source\qorlib\torva", line 11 for the
// message-only constructor and line 15 for the one with a magic.  It chains
// no other error.
class TORVAException : public Error {
 public:
  // `magic` stays all zero.
  explicit TORVAException(std::string message);
  // `m`, the 8 bytes found where the magic belongs, is copied into `magic`.
  TORVAException(const std::array<std::uint8_t, 8>& m, std::string message);

  std::string_view kind() const noexcept override;

  std::array<std::uint8_t, 8> magic{};
};

// The parsed header, its fields in the order and widths of the file's.
struct TORVA_header {
  std::array<std::uint8_t, 8> magic;
  std::uint32_t compressed_size;
  std::uint32_t uncompressed_size;

  static constexpr std::array<std::uint8_t, 8> DEFAULTMAGIC{0x00, 0x10, 0x01, 0x54,
                                                            0x4F, 0x52, 0x56, 0x41};

  // Parses the first 16 bytes of a container.  Only the magic is checked:
  // when it differs from DEFAULTMAGIC, throws TORVAException "Not a TORVA
  // file" carrying the 8 bytes found.  Any sizes are accepted, whether or not
  // they match the payload.
  explicit TORVA_header(const std::array<std::uint8_t, 16>& header);
};

// The 16 header bytes of a container whose zlib stream is `compressed_size`
// bytes long and holds `uncompressed_size` bytes of data: DEFAULTMAGIC, then
// the two sizes, least significant byte first.  What the constructor above
// parses.
std::array<std::uint8_t, 16> writeTORVAheader(std::uint32_t compressed_size,
                                              std::uint32_t uncompressed_size);

}  // namespace qorlib::torva

#endif  // QORLIB_TORVA_HEADER_H_
