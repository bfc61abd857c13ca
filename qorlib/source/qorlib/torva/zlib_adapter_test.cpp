#include "qorlib/torva/zlib_adapter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qorlib/internal/result_code.h"
#include "qorlib/internal/zlib_stream.h"
#include "qorlib/testing/bytes.h"
#include "qorlib/testing/outcome.h"
#include "qorlib/testing/zlib_reference.h"

namespace qorlib::torva {
namespace {

using testing::Bytes;
using testing::bytesOf;
using testing::concat;
using testing::cut;
using testing::noise;
using testing::Outcome;
using testing::outcomeOf;
using testing::prose;
using testing::referenceCompress;
using testing::referenceUncompress;
using testing::samples;
using testing::success;
using testing::toBytes;
using testing::zlibFailure;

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
  const Bytes dictionary = bytesOf("abcabc");
  deflateSetDictionary(&stream, dictionary.data(), static_cast<uInt>(dictionary.size()));
  const Bytes data = bytesOf("abcabcabc");
  Bytes out(64);
  stream.next_in = data.data();
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  ::deflate(&stream, Z_FINISH);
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

// The library's codes are zlib's numbers: a code from either side must
// name the same failure.
TEST(ZlibErrorTest, ResultCodesAreZlibsNumbers) {
  namespace code = internal::result_code;
  const std::vector<std::pair<int, int>> table{{code::kOk, Z_OK},
                                               {code::kStreamEnd, Z_STREAM_END},
                                               {code::kNeedDict, Z_NEED_DICT},
                                               {code::kErrno, Z_ERRNO},
                                               {code::kStreamError, Z_STREAM_ERROR},
                                               {code::kDataError, Z_DATA_ERROR},
                                               {code::kMemError, Z_MEM_ERROR},
                                               {code::kBufError, Z_BUF_ERROR},
                                               {code::kVersionError, Z_VERSION_ERROR}};
  for (const auto& [ours, zlibs] : table) {
    EXPECT_EQ(ours, zlibs) << "zlib's code " << zlibs;
  }
}

TEST(ZlibCompressTest, BytesAreZlibsOwn) {
  for (const auto& sample : samples()) {
    for (const int level : {0, 1, 6, 9}) {
      EXPECT_EQ(toBytes(zlibCompress(sample.data, level)), referenceCompress(sample.data, level))
          << sample.name << " at level " << level;
    }
  }
}

TEST(ZlibCompressTest, RejectedLevelIsAStreamError) {
  EXPECT_EQ(outcomeOf([] { return zlibCompress(kAbcPayload, 10); }), zlibFailure("stream error"));
}

TEST(ZlibUncompressTest, BadWindowBitsFailAtInit) {
  EXPECT_EQ(outcomeOf([] { return zlibUncompress(kAbcPayload, 3, 99); }),
            zlibFailure("stream error"));
}

struct PayloadCase {
  const char* name;
  Bytes payload;
  Outcome expected;
};

const Outcome kAbc = success(bytesOf("abc"));
const Outcome kBufError = zlibFailure("buf error");
const Outcome kDataError = zlibFailure("data error");
const Outcome kTooLarge{
    "qorlib.torva.OutputTooLargeError: Uncompressed data exceeds 4294967295 bytes", {}};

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
      {"preset dictionary flag", concat({0x78, 0xBB, 0, 0, 0, 1}, cut(kAbcPayload, 9)),
       zlibFailure("need dict")},
      {"preset dictionary stream", streamWithDictionary(), zlibFailure("need dict")},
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
  for (const auto& sample : samples()) {
    const Bytes payload = referenceCompress(sample.data, 6);
    const auto n = static_cast<std::uint32_t>(sample.data.size());
    for (const std::uint32_t hint : {0u, 1u, n / 3 + 1, n, n + 1, 10 * n + 5, 0xFFFFFFFFu}) {
      EXPECT_EQ(outcomeOf([&] { return zlibUncompress(payload, hint, 15); }), success(sample.data))
          << sample.name << ", hint " << hint;
    }
  }
}

// The first output buffer takes the hint, but a false hint far beyond
// what the payload can plausibly hold is cut to a bound of the payload's
// size; the output then grows by doubling.
TEST(ZlibUncompressTest, FirstOutputSizeTrustsTheHintOnlyUpToABound) {
  struct Case {
    std::uint32_t hint;
    std::uint64_t input;
    std::uint64_t first;
  };
  constexpr std::uint64_t kMiB = 1 << 20;
  const Case cases[] = {
      {3, 11, 3},
      {0, 11, 23},
      {0xFFFFFFFFu, 11, std::uint64_t{16} * 11 + kMiB},
      {0xFFFFFFFFu, 10 * kMiB, 161 * kMiB},
      {0xFFFFFFFFu, 300 * kMiB, 0xFFFFFFFFu},
      {200 * kMiB, 10 * kMiB, 161 * kMiB},
      {100 * kMiB, 10 * kMiB, 100 * kMiB},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(internal::firstOutputSize(c.hint, c.input), c.first)
        << "hint " << c.hint << ", " << c.input << " bytes";
  }
}

// Payloads that end early, continued by the zero tail, against the plain
// loop over the same bytes with the zeros really there.
TEST(ZeroTailTest, MatchesThePlainLoopAtEveryCutPoint) {
  const std::vector<Bytes> payloads{
      referenceCompress(prose(100000), 9),
      referenceCompress(noise(70000), 0),
      referenceCompress(noise(5000), 1),
      referenceCompress(Bytes(60000, 0), 0),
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

// The output limit holds wherever the growing output would pass it, whatever
// the first guess: data right at the limit comes out whole, and the same
// stream under a limit one byte lower fails.  The real limit, 4294967295,
// works the same way; a stream that long takes a minute to inflate, so the
// limit is lowered here.
TEST(OutputLimitTest, DataUpToTheLimitUnpacksAndOneByteMoreFails) {
  struct Case {
    const char* name;
    Bytes data;
    int level;
  };
  const Case cases[] = {
      {"stored text", prose(1000), 0},
      {"compressed text", prose(1000), 9},
      {"a mebibyte of zeros", Bytes(1 << 20, 0), 9},
  };
  for (const Case& c : cases) {
    const Bytes payload = referenceCompress(c.data, c.level);
    const auto n = static_cast<std::uint32_t>(c.data.size());
    for (const std::uint32_t hint : {0u, 1u, 1000u, n - 1, n, n + 1, 0xFFFFFFFFu}) {
      EXPECT_EQ(outcomeOf([&] { return internal::inflateAll({payload}, hint, 15, n); }),
                success(c.data))
          << c.name << ", hint " << hint;
      EXPECT_EQ(outcomeOf([&] { return internal::inflateAll({payload}, hint, 15, n - 1); }),
                kTooLarge)
          << c.name << ", hint " << hint;
    }
  }
}

TEST(OutputLimitTest, StreamCutRightAtTheLimitIsStillABufError) {
  const Bytes data = noise(1000);
  const Bytes payload = referenceCompress(data, 0);
  const Bytes without_adler = cut(payload, payload.size() - 4);
  EXPECT_EQ(outcomeOf([&] { return internal::inflateAll({without_adler}, 1000, 15, 1000); }),
            kBufError);
}

// The zeros that stand in for missing payload bytes are inflated like read
// bytes.  These 17 bytes are a zlib header and Huffman tables in which a
// zero bit pair codes a 258-byte match, after one literal "A": every zero
// byte that follows becomes 1032 bytes of output, so a 33-byte file that
// claims 4294967295 payload bytes grows its output up to the limit before it
// fails.  The limit is lowered here; the real one holds the same way.
TEST(OutputLimitTest, ZerosForAMissingPayloadStillMeetTheLimit) {
  const Bytes tables{0x78, 0x01, 0xed, 0xc0, 0x01, 0x09, 0x00, 0x00, 0x00,
                     0x80, 0xa0, 0x6d, 0xfd, 0x3f, 0xd5, 0x11, 0x0d};
  constexpr std::uint64_t kLimit = 1 << 20;
  const auto unpack = [&](std::uint64_t zeros) {
    return outcomeOf([&] { return internal::inflateAll({tables, zeros}, 0xFFFFFFFF, 15, kLimit); });
  };
  EXPECT_EQ(unpack(0xFFFFFFFF), kTooLarge);
  // A thousand zeros make less than the limit, and the stream is cut short.
  EXPECT_EQ(unpack(1000), kBufError);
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
  EXPECT_EQ(
      outcomeOf([&] { return internal::zlibCompressAfter(0, text, 9, stream.size() / 2); }),
      (Outcome{"qorlib.torva.OutputTooLargeError: Compressed data exceeds 4294967295 bytes", {}}));
}

}  // namespace
}  // namespace qorlib::torva
