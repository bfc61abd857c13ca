/*
 * Converts between the 16 header bytes and the two sizes they carry, and builds the error for
 * bytes that are no header. Parsing and writing share the same offsets and DEFAULTMAGIC, so what
 * the writer makes, the parser accepts. Each exception constructor passes the module's place to
 * Error with a line number of its own, which shows which of the two was used.
 */
#include "qorlib/torva/header.h"

#include <algorithm>
#include <utility>

#include "qorlib/internal/torva_layout.h"

namespace qorlib::torva {

namespace {

// Every TORVAException names the module rather than the place that raised
// it, so that reports of it read the same whatever went wrong.
constexpr std::string_view kModulePlace = "qorlib\\source\\qorlib\\torva";
constexpr unsigned kMessageOnlyLine = 11;
constexpr unsigned kWithMagicLine = 15;

}  // namespace

TORVAException::TORVAException(std::string message)
    : Error(std::move(message), SourcePlace{kModulePlace, kMessageOnlyLine}) {}

TORVAException::TORVAException(const std::array<std::uint8_t, 8>& m, std::string message)
    : Error(std::move(message), SourcePlace{kModulePlace, kWithMagicLine}), magic(m) {}

std::string_view TORVAException::kind() const noexcept {
  return "qorlib.torva.TORVAException";
}

TORVA_header::TORVA_header(const std::array<std::uint8_t, 16>& header) {
  using namespace qorlib::internal;
  // The magic is copied before it is compared, so the exception can carry the bytes found. On a
  // mismatch the sizes are not read.
  std::copy_n(header.begin() + kMagicOffset, magic.size(), magic.begin());
  if (magic != DEFAULTMAGIC) {
    throw TORVAException(magic, "Not a TORVA file");
  }
  // Least significant byte first: 0B 00 00 00 gives 11.
  compressed_size = loadLittleEndian32(header.data() + kCompressedSizeOffset);
  uncompressed_size = loadLittleEndian32(header.data() + kUncompressedSizeOffset);
}

std::array<std::uint8_t, 16> writeTORVAheader(std::uint32_t compressed_size,
                                              std::uint32_t uncompressed_size) {
  using namespace qorlib::internal;
  std::array<std::uint8_t, kHeaderSize> header{};
  const auto& magic = TORVA_header::DEFAULTMAGIC;
  std::copy(magic.begin(), magic.end(), header.begin() + kMagicOffset);
  storeLittleEndian32(compressed_size, header.data() + kCompressedSizeOffset);
  storeLittleEndian32(uncompressed_size, header.data() + kUncompressedSizeOffset);
  return header;
}

}  // namespace qorlib::torva
