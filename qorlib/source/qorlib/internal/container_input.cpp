#include "qorlib/internal/container_input.h"

#include <algorithm>
#include <utility>

#include "qorlib/internal/torva_layout.h"
#include "qorlib/torva/header.h"

namespace qorlib::internal {

std::uint32_t packableSize(const io::File& srcfile) {
  const std::uint64_t size = srcfile.size();
  if (size > kMaxLength) {
    throw torva::TORVAException("File too large");
  }
  return static_cast<std::uint32_t>(size);
}

PayloadRead readPayload(const io::File& f, std::uint32_t expected) {
  // A header is outside input: its size is only an upper bound.  Reading in
  // growing chunks commits memory in step with what the stream delivers.
  constexpr std::size_t kFirstChunk = std::size_t{1} << 20;
  ByteBuffer bytes = ByteBuffer::uninitialized(std::min<std::size_t>(expected, kFirstChunk));
  // An expected size of 0 fails here, in rawRead.
  std::size_t filled = f.rawRead(bytes.span()).size();
  while (filled == bytes.size() && filled < expected) {
    bytes.resize(filled + std::min<std::size_t>(filled, expected - filled));
    filled += f.rawRead(bytes.span().subspan(filled)).size();
  }
  bytes.resize(filled);
  return PayloadRead{std::move(bytes), expected - filled};
}

}  // namespace qorlib::internal
