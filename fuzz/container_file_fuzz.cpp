// Unpacks arbitrary bytes as a container file, the way the tool reads one:
// through a File on a stream positioned at the start, and checks the result
// against a plain statement of what a container file means: fewer than 16
// bytes or a wrong magic is not a container; a compressed size of 0 is the
// read error of an empty payload; otherwise the payload is the file's bytes
// after the header up to the compressed size, and zeros where the file ends
// before it, inflated by zlib in the plainest loop.  Both must agree result
// for result: the same bytes, or an error of the same kind and message.  A
// header's sizes are outside input and must cost nothing by themselves, so
// the library must also stay within libFuzzer's memory limits.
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
#include <vector>

#include "fuzz_target.h"
#include "memory_file.h"
#include "qorlib/internal/torva_layout.h"
#include "qorlib/io/file.h"
#include "qorlib/testing/bytes.h"
#include "qorlib/testing/outcome.h"
#include "qorlib/testing/zlib_reference.h"
#include "qorlib/torva/container.h"
#include "qorlib/torva/header.h"

namespace {

using qorlib::internal::kCompressedSizeOffset;
using qorlib::internal::kHeaderSize;
using qorlib::internal::loadLittleEndian32;
using qorlib::testing::Bytes;
using qorlib::testing::Outcome;

constexpr std::uint32_t kZeroTail = 1 << 16;

void limitClaimedPayload(Bytes& bytes) {
  if (bytes.size() < kHeaderSize) {
    return;
  }
  std::uint8_t* field = bytes.data() + kCompressedSizeOffset;
  const std::uint32_t claimed = loadLittleEndian32(field);
  const auto limit = static_cast<std::uint32_t>(bytes.size() - kHeaderSize) + kZeroTail;
  qorlib::internal::storeLittleEndian32(std::min(claimed, limit), field);
}

// What unpacking the container file `bytes` must give.
Outcome expectedOutcome(const Bytes& bytes) {
  const auto& magic = qorlib::torva::TORVA_header::DEFAULTMAGIC;
  if (bytes.size() < kHeaderSize || !std::equal(magic.begin(), magic.end(), bytes.begin())) {
    return {"qorlib.torva.TORVAException: Not a TORVA file", {}};
  }
  const std::uint32_t compressed_size = loadLittleEndian32(bytes.data() + kCompressedSizeOffset);
  if (compressed_size == 0) {
    return {"qorlib.Error: rawRead must take a non-empty buffer", {}};
  }
  const auto payload_begin = bytes.begin() + kHeaderSize;
  const std::size_t held = std::min<std::size_t>(bytes.size() - kHeaderSize, compressed_size);
  Bytes payload(payload_begin, payload_begin + static_cast<std::ptrdiff_t>(held));
  payload.resize(compressed_size, 0);
  // The header's uncompressed size only sizes the first output buffer, and
  // a loop that zero-fills that buffer would take gigabytes for a claim of
  // 4294967295; the oracle starts small instead.
  return qorlib::testing::referenceUncompress(payload, 0);
}

Outcome actualOutcome(Bytes& bytes) {
  const qorlib::io::File file = torva_fuzz::memoryFile(bytes);
  return qorlib::testing::outcomeOf([&] { return qorlib::torva::uncompressTORVAfile(file); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes bytes(data, data + size);
  limitClaimedPayload(bytes);
  const Outcome expected = expectedOutcome(bytes);
  FUZZ_CHECK(actualOutcome(bytes) == expected);
  return 0;
}
