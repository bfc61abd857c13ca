// Unpacks arbitrary bytes as a container file, the way the tool reads one:
// through a File on a stream positioned at the start.  Any outcome is fine
// except a crash, a sanitizer report, an error outside the library's own
// hierarchy, or memory beyond libFuzzer's limits: a header's sizes are
// outside input and must cost nothing by themselves.
//
// One cost is real and bounded only by the format: the zeros that stand in
// for a payload the file lacks are inflated like read bytes, and a few
// bytes of Huffman tables can make each zero byte worth a kilobyte of
// output, up to the 4 GiB limit.  The library counts such output before it
// keeps any, so memory stays small, but the time is that of inflating
// gigabytes.  The claimed payload size is therefore cut here to what the
// file holds plus kZeroTail bytes, which keeps each input within the
// fuzzer's time limit and still exercises the zero tail.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "fuzz_target.h"
#include "qorlib/error.h"
#include "qorlib/internal/torva_layout.h"
#include "qorlib/io/file.h"
#include "qorlib/torva/container.h"

namespace {

using qorlib::internal::kCompressedSizeOffset;
using qorlib::internal::kHeaderSize;

constexpr std::uint32_t kZeroTail = 1 << 16;

void limitClaimedPayload(std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < kHeaderSize) {
    return;
  }
  std::uint8_t* field = bytes.data() + kCompressedSizeOffset;
  const std::uint32_t claimed = qorlib::internal::loadLittleEndian32(field);
  const auto limit = static_cast<std::uint32_t>(bytes.size() - kHeaderSize) + kZeroTail;
  qorlib::internal::storeLittleEndian32(std::min(claimed, limit), field);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // fmemopen wants a writable buffer even for reading.
  std::vector<std::uint8_t> bytes(data, data + size);
  limitClaimedPayload(bytes);
  std::FILE* stream = ::fmemopen(bytes.data(), bytes.size(), "rb");
  FUZZ_CHECK(stream != nullptr);
  qorlib::io::File file(stream, "fuzz input");
  try {
    const qorlib::ByteBuffer unpacked = qorlib::torva::uncompressTORVAfile(file);
    // The header bounds what a successful unpack can produce.
    FUZZ_CHECK(unpacked.size() <= UINT32_MAX);
  } catch (const qorlib::Error&) {
    // Not a container, a damaged payload, or too much output: all reported.
  }
  return 0;
}
