// Test support for the zlib adapter and the container: sample data, and the
// plain unpacking loop (one output buffer, zero-filled, one inflate call per
// round) that the adapter's results must equal.
#ifndef QORLIB_INTERNAL_ZLIB_TEST_SUPPORT_H_
#define QORLIB_INTERNAL_ZLIB_TEST_SUPPORT_H_

#ifndef ZLIB_CONST
#define ZLIB_CONST
#endif
#include <zlib.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "qorlib/buffer.h"
#include "qorlib/torva/zlib_adapter.h"

namespace qorlib::internal {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytesOf(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

inline Bytes cut(const Bytes& bytes, std::size_t length) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
}

inline Bytes concat(Bytes front, const Bytes& back) {
  front.insert(front.end(), back.begin(), back.end());
  return front;
}

inline Bytes toBytes(const ByteBuffer& buffer) {
  return Bytes(buffer.data(), buffer.data() + buffer.size());
}

// Deterministic bytes that deflate cannot shrink.
inline Bytes noise(std::size_t size, std::uint32_t seed = 12345) {
  Bytes out(size);
  for (auto& b : out) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(seed >> 24);
  }
  return out;
}

inline Bytes prose(std::size_t size) {
  static constexpr std::string_view kLine =
      "The quick brown fox jumps over the lazy dog; pack my box with five dozen liquor jugs.\n";
  Bytes out;
  for (std::size_t i = 0; out.size() < size; ++i) {
    out.insert(out.end(), kLine.begin(), kLine.end());
    out.push_back(static_cast<std::uint8_t>('0' + i % 10));
  }
  out.resize(size);
  return out;
}

struct Sample {
  const char* name;
  Bytes data;
};

// Empty, tiny, text, random, runs, and several above 64 KiB (more than one
// stored block at level 0).
inline std::vector<Sample> samples() {
  Bytes mixed = prose(40000);
  const Bytes random = noise(50000, 7);
  mixed.insert(mixed.end(), random.begin(), random.end());
  return {{"empty", {}},
          {"one_byte", {0x00}},
          {"abc", bytesOf("abc")},
          {"text", prose(5000)},
          {"random", noise(3000)},
          {"zeros_300k", Bytes(300000, 0)},
          {"text_200k", prose(200000)},
          {"random_70k", noise(70000)},
          {"mixed_90k", mixed}};
}

// zlib's own compress2 into a destination of n + ceil(n / 1024) + 12 bytes.
inline Bytes referenceCompress(std::span<const std::uint8_t> data, int level) {
  uLongf length = data.size() + (data.size() + 1023) / 1024 + 12;
  Bytes out(length);
  if (compress2(out.data(), &length, data.data(), data.size(), level) != Z_OK) {
    return {};
  }
  out.resize(length);
  return out;
}

// What an unpacking gave: the data, or the message of the error.
struct Outcome {
  std::string error;
  Bytes data;
  bool operator==(const Outcome&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  if (!o.error.empty()) {
    return os << "error \"" << o.error << "\"";
  }
  return os << o.data.size() << " bytes";
}

inline Outcome outcomeOf(const std::function<ByteBuffer()>& unpack) {
  try {
    return {"", toBytes(unpack())};
  } catch (const Error& e) {
    return {e.message(), {}};
  }
}

// The unpacking loop in its plainest form: the output grows to the target,
// zero-filled; one inflate call per round over all of the input.
inline Outcome referenceUncompress(std::span<const std::uint8_t> data, std::uint32_t size_hint) {
  z_stream stream{};
  stream.next_in = data.data();
  stream.avail_in = static_cast<uInt>(data.size());
  if (const int ret = inflateInit2(&stream, 15); ret != Z_OK) {
    return {torva::ZlibError(ret).message(), {}};
  }
  Bytes out;
  std::size_t filled = 0;
  std::size_t target = size_hint != 0 ? size_hint : 2 * data.size() + 1;
  for (;;) {
    out.resize(target, 0);
    stream.next_out = out.data() + filled;
    stream.avail_out = static_cast<uInt>(target - filled);
    filled = target;
    const int ret = inflate(&stream, Z_NO_FLUSH);
    if (ret == Z_OK) {
      target = 2 * out.size();
      continue;
    }
    inflateEnd(&stream);
    if (ret != Z_STREAM_END) {
      return {torva::ZlibError(ret).message(), {}};
    }
    out.resize(stream.total_out);
    return {"", out};
  }
}

}  // namespace qorlib::internal

#endif  // QORLIB_INTERNAL_ZLIB_TEST_SUPPORT_H_
