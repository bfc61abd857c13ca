#include "qorlib/torva/container.h"

#include <algorithm>
#include <array>

#include "qorlib/deflate/constants.h"
#include "qorlib/internal/container_input.h"
#include "qorlib/internal/contract.h"
#include "qorlib/internal/torva_layout.h"
#include "qorlib/internal/zlib_stream.h"
#include "qorlib/level.h"
#include "qorlib/torva/header.h"

namespace qorlib::torva {

namespace {

// A container's payload is a zlib stream with a window of up to 32 KiB.
constexpr int kPayloadWindowBits = static_cast<int>(deflate::kWindowBits);

}  // namespace

ByteBuffer compressTORVA(std::span<const std::uint8_t> buf, int level) {
  using namespace qorlib::internal;
  QORLIB_EXPECTS(isLevel(level));
  QORLIB_EXPECTS(buf.size() <= kMaxLength);
  // The stream is compressed straight behind room for the header, so the
  // container never needs a second copy of it.
  ByteBuffer app = zlibCompressAfter(kHeaderSize, buf, level);
  const auto header = writeTORVAheader(static_cast<std::uint32_t>(app.size() - kHeaderSize),
                                       static_cast<std::uint32_t>(buf.size()));
  std::copy(header.begin(), header.end(), app.data());
  return app;
}

ByteBuffer uncompressTORVA(std::span<const std::uint8_t> buf, std::uint32_t destlen) {
  return internal::inflateAll({buf, 0}, destlen, kPayloadWindowBits);
}

ByteBuffer compressTORVAfile(io::File srcfile, int level) {
  const std::uint32_t size = internal::packableSize(srcfile);
  ByteBuffer src_data = ByteBuffer::uninitialized(size);
  // An empty file fails here, in rawRead.  A short read (the file shrank
  // after the size query, or was not at its start) packs what it read.
  const std::size_t filled = srcfile.rawRead(src_data.span()).size();
  return compressTORVA(src_data.span().first(filled), level);
}

ByteBuffer uncompressTORVAfile(io::File f) {
  std::array<std::uint8_t, internal::kHeaderSize> header{};
  if (f.rawRead(header).size() < header.size()) {
    throw TORVAException("Not a TORVA file");
  }
  const TORVA_header wh(header);
  const internal::PayloadRead payload = internal::readPayload(f, wh.compressed_size);
  return internal::inflateAll({payload.bytes, payload.missing}, wh.uncompressed_size,
                              kPayloadWindowBits);
}

}  // namespace qorlib::torva
