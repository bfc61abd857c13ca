// Uses an installed qorlib through its public headers alone: packs a buffer
// into a TORVA container, parses the container's header, unpacks the payload
// and compares.  Prints what differs and exits with status 1 on a mismatch.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

#include "qorlib/buffer.h"
#include "qorlib/torva/container.h"
#include "qorlib/torva/header.h"

namespace {

// "abc" packed at level 9.
constexpr std::array<std::uint8_t, 27> kAbcContainer{
    0x00, 0x10, 0x01, 0x54, 0x4F, 0x52, 0x56, 0x41, 0x0B, 0x00, 0x00, 0x00, 0x03, 0x00,
    0x00, 0x00, 0x78, 0xDA, 0x4B, 0x4C, 0x4A, 0x06, 0x00, 0x02, 0x4D, 0x01, 0x27};
constexpr std::size_t kHeaderSize = 16;

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool expect(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "qorlib_consumer: %s\n", what);
  }
  return condition;
}

// Packs `data`, then unpacks the payload with the sizes the header states.
bool roundTrips(std::span<const std::uint8_t> data, int level) {
  const qorlib::ByteBuffer container = qorlib::torva::compressTORVA(data, level);
  if (!expect(container.size() >= kHeaderSize, "container shorter than its header")) {
    return false;
  }
  std::array<std::uint8_t, kHeaderSize> head{};
  std::copy_n(container.data(), kHeaderSize, head.begin());
  const qorlib::torva::TORVA_header header(head);
  const qorlib::ByteBuffer unpacked = qorlib::torva::uncompressTORVA(
      container.span().subspan(kHeaderSize, header.compressed_size), header.uncompressed_size);
  return expect(header.uncompressed_size == data.size(), "wrong uncompressed size") &&
         expect(std::ranges::equal(unpacked.span(), data), "unpacked data differ");
}

bool rejectsWrongMagic() {
  std::array<std::uint8_t, kHeaderSize> head{};
  std::copy_n(kAbcContainer.begin(), kHeaderSize, head.begin());
  head[7] = 'B';
  try {
    qorlib::torva::TORVA_header header(head);
  } catch (const qorlib::torva::TORVAException& error) {
    return expect(error.magic[7] == 'B', "exception lacks the magic found");
  }
  return expect(false, "a wrong magic was accepted");
}

}  // namespace

int main() {
  const qorlib::ByteBuffer abc = qorlib::torva::compressTORVA(bytesOf("abc"), 9);
  bool ok = expect(std::ranges::equal(abc.span(), kAbcContainer), "\"abc\" packs differently");

  std::array<std::uint8_t, 100000> pattern{};
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    pattern[i] = static_cast<std::uint8_t>(i * 7 % 251);
  }
  for (const int level : {0, 1, 9}) {
    ok = roundTrips(pattern, level) && ok;
  }
  ok = roundTrips({}, 9) && ok;
  ok = rejectsWrongMagic() && ok;
  if (ok) {
    std::puts("qorlib_consumer: all checks passed");
  }
  return ok ? 0 : 1;
}
