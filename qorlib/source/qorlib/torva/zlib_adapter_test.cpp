#include "qorlib/torva/zlib_adapter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qorlib/internal/zlib_stream.h"
#include "qorlib/internal/zlib_test_support.h"

namespace qorlib::torva {
namespace {

using internal::Bytes;
using internal::concat;
using internal::cut;
using internal::Outcome;
using internal::outcomeOf;
using internal::referenceUncompress;
using internal::toBytes;

// The 11-byte zlib stream of "abc" at level 9.
const Bytes kAbcPayload{0x78, 0xDA, 0x4B, 0x4C, 0x4A, 0x06, 0x00, 0x02, 0x4D, 0x01, 0x27};

Bytes with(Bytes bytes, std::size_t at, std::uint8_t value) {
  bytes.at(at) = value;
  return bytes;
}

// A stream that asks for a preset dictionary.
Bytes streamWithDictionary() {
  z_stream stream{};
  deflateInit(&stream, 9);
  const Bytes dictionary = internal::bytesOf("abcabc");
  deflateSetDictionary(&stream, dictionary.data(), static_cast<uInt>(dictionary.size()));
  const Bytes data = internal::bytesOf("abcabcabc");
  Bytes out(64);
  stream.next_in = data.data();
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

TEST(ZlibErrorTest, MessageFollowsTheResultCode) {
  const std::vector<std::pair<int, std::string>> table{
      {1, "stream end"},    {2, "need dict"},     {-1, "errno"},        {-2, "stream error"},
      {-3, "data error"},   {-4, "mem error"},    {-5, "buf error"},    {-6, "version error"},
      {0, "unknown error"}, {3, "unknown error"}, {-7, "unknown error"}};
  const SourcePlace place = ZlibError(0).place();
  for (const auto& [code, message] : table) {
    const ZlibError e(code);
    EXPECT_EQ(e.message(), message) << code;
    EXPECT_EQ(e.kind(), "qorlib.torva.ZlibError");
    EXPECT_EQ(e.place().file, place.file);
    EXPECT_EQ(e.place().line, place.line);
  }
  EXPECT_TRUE(place.file.ends_with("zlib_adapter.cpp")) << place.file;
}

TEST(ZlibCompressTest, BytesAreZlibsOwn) {
  for (const auto& sample : internal::samples()) {
    for (const int level : {0, 1, 6, 9}) {
      EXPECT_EQ(toBytes(zlibCompress(sample.data, level)),
                internal::referenceCompress(sample.data, level))
          << sample.name << " at level " << level;
    }
  }
}

TEST(ZlibCompressTest, RejectedLevelIsAStreamError) {
  EXPECT_EQ(outcomeOf([] { return zlibCompress(kAbcPayload, 10); }), (Outcome{"stream error", {}}));
}

TEST(ZlibUncompressTest, BadWindowBitsFailAtInit) {
  EXPECT_EQ(outcomeOf([] { return zlibUncompress(kAbcPayload, 3, 99); }),
            (Outcome{"stream error", {}}));
}

struct PayloadCase {
  const char* name;
  Bytes payload;
  Outcome expected;
};

const Outcome kAbc{"", internal::bytesOf("abc")};
const Outcome kBufError{"buf error", {}};
const Outcome kDataError{"data error", {}};

std::vector<PayloadCase> payloadCases() {
  std::vector<PayloadCase> cases{
      {"whole", kAbcPayload, kAbc},
      {"trailing bytes", concat(kAbcPayload, {0xDE, 0xAD, 0xBE, 0xEF}), kAbc},
      {"empty", {}, kBufError},
      {"gzip header", concat({0x1F, 0x8B, 0x08, 0x00}, cut(kAbcPayload, 9)), kDataError},
      {"bad header check bits", with(kAbcPayload, 1, 0xDB), kDataError},
      {"method other than deflate", with(with(kAbcPayload, 0, 0x79), 1, 0xD2), kDataError},
      // CINFO 8 asks for a 64 KiB window; 0x881C passes the check bits.
      {"window above 15 bits", with(with(kAbcPayload, 0, 0x88), 1, 0x1C), kDataError},
      {"preset dictionary flag",
       concat({0x78, 0xBB, 0, 0, 0, 1}, cut(kAbcPayload, 9)),
       {"need dict", {}}},
      {"preset dictionary stream", streamWithDictionary(), {"need dict", {}}},
      {"bad Adler-32", with(kAbcPayload, 10, 0x28), kDataError},
      {"bad stored length", {0x78, 0x01, 0x01, 0x03, 0x00, 0xFC, 0xFE, 'a', 'b', 'c'}, kDataError},
      {"reserved block type", {0x78, 0x01, 0x07, 0x00}, kDataError},
  };
  for (std::size_t length = 1; length < kAbcPayload.size(); ++length) {
    cases.push_back({"cut short", cut(kAbcPayload, length), kBufError});
  }
  return cases;
}

TEST(ZlibUncompressTest, DamagedPayloadsFailByTheirCode) {
  for (const auto& c : payloadCases()) {
    for (const std::uint32_t hint : {0u, 1u, 3u, 1000u, 0xFFFFFFFFu}) {
      EXPECT_EQ(outcomeOf([&] { return zlibUncompress(c.payload, hint, 15); }), c.expected)
          << c.name << " (" << c.payload.size() << " bytes), hint " << hint;
    }
  }
}

TEST(ZlibUncompressTest, AnyHintGivesTheCompleteData) {
  for (const auto& sample : internal::samples()) {
    const Bytes payload = internal::referenceCompress(sample.data, 6);
    const auto n = static_cast<std::uint32_t>(sample.data.size());
    for (const std::uint32_t hint : {0u, 1u, n / 3 + 1, n, n + 1, 10 * n + 5, 0xFFFFFFFFu}) {
      EXPECT_EQ(outcomeOf([&] { return zlibUncompress(payload, hint, 15); }),
                (Outcome{"", sample.data}))
          << sample.name << ", hint " << hint;
    }
  }
}

// Payloads that end early, continued by the zero tail, against the plain
// loop over the same bytes with the zeros really there.
TEST(ZeroTailTest, MatchesThePlainLoopAtEveryCutPoint) {
  const std::vector<Bytes> payloads{
      internal::referenceCompress(internal::prose(100000), 9),
      internal::referenceCompress(internal::noise(70000), 0),
      internal::referenceCompress(internal::noise(5000), 1),
      internal::referenceCompress(Bytes(60000, 0), 0),
      kAbcPayload,
  };
  for (const Bytes& payload : payloads) {
    const std::size_t n = payload.size();
    for (const std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{7},
                                 n / 3, n / 2, n - 5, n - 4, n - 1, n}) {
      for (const std::size_t extra : {std::size_t{0}, std::size_t{3000}}) {
        Bytes padded = cut(payload, at);
        padded.resize(n + extra, 0);
        for (const std::uint32_t hint : {0u, 1u, 100000u}) {
          const internal::InflateInput input{std::span(padded).first(at), n + extra - at};
          EXPECT_EQ(outcomeOf([&] { return internal::inflateAll(input, hint, 15); }),
                    referenceUncompress(padded, hint))
              << n << "-byte payload cut at " << at << " of " << n + extra << ", hint " << hint;
        }
      }
    }
  }
}

TEST(OutputLimitTest, DataUpToTheLimitUnpacksAndOneByteMoreFails) {
  const Bytes data = internal::prose(1000);
  for (const int level : {0, 9}) {
    const Bytes payload = internal::referenceCompress(data, level);
    for (const std::uint32_t hint : {0u, 1u, 999u, 1000u, 0xFFFFFFFFu}) {
      EXPECT_EQ(outcomeOf([&] { return internal::inflateAll({payload}, hint, 15, 1000); }),
                (Outcome{"", data}))
          << "level " << level << ", hint " << hint;
      EXPECT_THROW(internal::inflateAll({payload}, hint, 15, 999), OutputTooLargeError)
          << "level " << level << ", hint " << hint;
    }
  }
}

TEST(OutputLimitTest, StreamCutRightAtTheLimitIsStillABufError) {
  const Bytes data = internal::noise(1000);
  const Bytes payload = internal::referenceCompress(data, 0);
  const Bytes without_adler = cut(payload, payload.size() - 4);
  EXPECT_EQ(outcomeOf([&] { return internal::inflateAll({without_adler}, 1000, 15, 1000); }),
            kBufError);
}

TEST(OutputLimitTest, ErrorIsItsOwn) {
  const OutputTooLargeError e("Uncompressed data exceeds 4294967295 bytes");
  EXPECT_EQ(e.kind(), "qorlib.torva.OutputTooLargeError");
}

// A stream longer than a container can state is refused, not cut or wrapped;
// a limit the stream stays under changes none of its bytes.
TEST(ZlibCompressTest, StreamBeyondTheLimitIsRefused) {
  Bytes text;
  for (int i = 0; i < 2000; ++i) {
    text.push_back(static_cast<std::uint8_t>("some text "[i % 10]));
  }
  const ByteBuffer stream = zlibCompress(text, 9);
  const ByteBuffer capped = internal::zlibCompressAfter(0, text, 9, stream.size() + 8);
  EXPECT_EQ(toBytes(capped), toBytes(stream));
  try {
    internal::zlibCompressAfter(0, text, 9, stream.size() / 2);
    FAIL() << "a stream past the limit was accepted";
  } catch (const OutputTooLargeError& error) {
    EXPECT_EQ(error.message(), "Compressed data exceeds 4294967295 bytes");
  }
}

}  // namespace
}  // namespace qorlib::torva
