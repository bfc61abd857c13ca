// Containers made to hurt: headers whose sizes claim far more than the file
// holds, and payloads that inflate past the largest length a container can
// state.  A claim alone must cost nothing, missing payload bytes read as
// zeros, and too much output is an error, never a wrapped length.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "qorlib/error.h"
#include "qorlib/internal/zlib_stream.h"
#include "qorlib/io/file.h"
#include "qorlib/torva/container.h"
#include "qorlib/torva/zlib_adapter.h"

namespace qorlib::torva {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kMaxClaim = 4294967295;

Bytes header(std::uint32_t compressed_size, std::uint32_t uncompressed_size) {
  Bytes bytes{0x00, 0x10, 0x01, 0x54, 0x4F, 0x52, 0x56, 0x41};
  for (const std::uint32_t size : {compressed_size, uncompressed_size}) {
    for (int shift = 0; shift < 32; shift += 8) {
      bytes.push_back(static_cast<std::uint8_t>(size >> shift));
    }
  }
  return bytes;
}

Bytes zlibStream(const std::string& text, int level) {
  uLongf length = compressBound(text.size());
  Bytes stream(length);
  EXPECT_EQ(compress2(stream.data(), &length, reinterpret_cast<const Bytef*>(text.data()),
                      text.size(), level),
            Z_OK);
  stream.resize(length);
  return stream;
}

Bytes concat(Bytes head, const Bytes& tail, std::size_t tail_length) {
  head.insert(head.end(), tail.begin(), tail.begin() + static_cast<long>(tail_length));
  return head;
}

std::string sampleText(std::size_t lines) {
  std::string text;
  for (std::size_t i = 0; i < lines; ++i) {
    text += "line " + std::to_string(i) + " of hostile sample text\n";
  }
  return text;
}

std::string describe(const Error& error) {
  return std::string(error.kind()) + ": " + error.message();
}

// Unpacks `bytes` as a container file, the way the tool does, and returns
// the data, or the error's kind and message.
std::string unpackFile(const Bytes& bytes) {
  std::FILE* stream = std::tmpfile();
  EXPECT_NE(stream, nullptr);
  EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), stream), bytes.size());
  std::rewind(stream);
  try {
    const ByteBuffer data = uncompressTORVAfile(io::File(stream, "hostile"));
    return {reinterpret_cast<const char*>(data.data()), data.size()};
  } catch (const Error& error) {
    return describe(error);
  }
}

// Files that end long before the payload their header claims.  The missing
// bytes read as zeros: a zlib header of two zeros names no known method, a
// stored block filled up with zeros fails its Adler-32, and zeros that the
// file's size claim does not reach leave the stream cut short.
TEST(HostileContainerTest, MissingPayloadBytesReadAsZeros) {
  const std::string text = sampleText(100);
  const Bytes stored = zlibStream(text, 0);
  const Bytes packed = zlibStream(text, 9);
  struct Case {
    const char* name;
    Bytes file;
    std::string result;
  };
  const Case cases[] = {
      {"16-byte header alone", header(kMaxClaim, kMaxClaim), "qorlib.torva.ZlibError: data error"},
      {"40 bytes of a stored stream", concat(header(kMaxClaim, kMaxClaim), stored, 24),
       "qorlib.torva.ZlibError: data error"},
      {"40 bytes of a compressed stream", concat(header(kMaxClaim, kMaxClaim), packed, 24),
       "qorlib.torva.ZlibError: data error"},
      {"claim 6 bytes beyond a cut stored stream", concat(header(30, kMaxClaim), stored, 24),
       "qorlib.torva.ZlibError: buf error"},
      {"complete stream, huge claims", concat(header(kMaxClaim, kMaxClaim), packed, packed.size()),
       text},
      {"complete stream, zero-filled claim beyond it",
       concat(header(static_cast<std::uint32_t>(packed.size()) + 1000, 1), packed, packed.size()),
       text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(unpackFile(c.file), c.result);
  }
}

// The zlib stream of `count` zero bytes.
Bytes zeroStream(std::size_t count) {
  return zlibStream(std::string(count, '\0'), 9);
}

// The output limit is checked wherever the doubling would pass it, whatever
// the first guess: right at the limit the data comes out whole, one byte
// beyond it the operation fails.  The real limit, 4294967295, works the same
// way; a stream that long takes a minute to inflate, so the limit is lowered
// here.
TEST(HostileContainerTest, OutputPassingTheLimitIsRefusedWhateverTheHint) {
  constexpr std::uint64_t kLimit = 1 << 20;
  const Bytes at_limit = zeroStream(kLimit);
  const Bytes beyond = zeroStream(kLimit + 1);
  for (const std::uint32_t hint : {0u, 1u, 1000u, 1u << 20, (1u << 20) + 1, kMaxClaim}) {
    SCOPED_TRACE(hint);
    EXPECT_EQ(internal::inflateAll({at_limit, 0}, hint, 15, kLimit).size(), kLimit);
    EXPECT_THROW(internal::inflateAll({beyond, 0}, hint, 15, kLimit), OutputTooLargeError);
  }
}

// The zeros that stand in for missing payload bytes are inflated like read
// bytes.  These 17 bytes are a zlib header and Huffman tables in which a
// zero bit pair codes a 258-byte match, after one literal "A": every zero
// byte that follows becomes 1032 bytes of output, so a 33-byte file that
// claims 4294967295 payload bytes grows its output up to the limit before it
// fails.  The limit is lowered here; the real one holds the same way.
TEST(HostileContainerTest, ZerosForAMissingPayloadStillMeetTheOutputLimit) {
  const Bytes tables{0x78, 0x01, 0xed, 0xc0, 0x01, 0x09, 0x00, 0x00, 0x00,
                     0x80, 0xa0, 0x6d, 0xfd, 0x3f, 0xd5, 0x11, 0x0d};
  constexpr std::uint64_t kLimit = 1 << 20;
  const auto failure = [&](std::uint64_t zeros) {
    try {
      internal::inflateAll({tables, zeros}, kMaxClaim, 15, kLimit);
    } catch (const Error& error) {
      return describe(error);
    }
    return std::string("no error");
  };
  EXPECT_EQ(failure(kMaxClaim),
            "qorlib.torva.OutputTooLargeError: Uncompressed data exceeds 4294967295 bytes");
  // A thousand zeros make less than the limit, and the stream is cut short.
  EXPECT_EQ(failure(1000), "qorlib.torva.ZlibError: buf error");
}

// A header's uncompressed size is only a first guess: the largest claim on a
// small payload still unpacks, to the payload's real length.
TEST(HostileContainerTest, LargestUncompressedClaimOnASmallPayload) {
  const Bytes stream = zeroStream(5000);
  const ByteBuffer data = uncompressTORVA(stream, kMaxClaim);
  EXPECT_EQ(data.size(), 5000u);
}

}  // namespace
}  // namespace qorlib::torva
