/*
 * Checks packing and unpacking of containers against hand-written bytes, against the reference
 * helpers' zlib streams, and with files that are cut short or carry wrong sizes. Most file tests
 * write their bytes to a scratch file, open it and turn the result into an Outcome, so that data
 * and errors are compared in the same way. The two tests that look inside a TORVAException catch
 * it themselves, since they need its magic or its place. The constants are built from one another
 * in order: kAbcPayload is cut from kAbcContainer, and the case table uses both.
 */
#include "qorlib/torva/container.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qorlib/internal/container_input.h"
#include "qorlib/testing/bytes.h"
#include "qorlib/testing/container_bytes.h"
#include "qorlib/testing/outcome.h"
#include "qorlib/testing/scratch_file.h"
#include "qorlib/testing/test_system.h"
#include "qorlib/testing/zlib_reference.h"
#include "qorlib/testing/zlib_streams.h"
#include "qorlib/torva/header.h"
#include "qorlib/torva/zlib_adapter.h"

namespace qorlib::torva {
namespace {

using testing::Bytes;
using testing::bytesOf;
using testing::concat;
using testing::containerBytes;
using testing::cut;
using testing::Outcome;
using testing::outcomeOf;
using testing::prose;
using testing::referenceCompress;
using testing::referenceUncompress;
using testing::ScratchFile;
using testing::success;
using testing::toBytes;
using testing::zlibFailure;

// "abc" packed at level 9, 27 bytes: the magic, the sizes 11 and 3, then the 11-byte zlib stream.
// The last four bytes are the Adler-32, most significant byte first. Its low half is 1 + 97 + 98 +
// 99 = 295 (0x0127), its high half the running sums 98 + 196 + 295 = 589 (0x024D).
const Bytes kAbcContainer{0x00, 0x10, 0x01, 0x54, 0x4F, 0x52, 0x56, 0x41, 0x0B,
                          0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x78, 0xDA,
                          0x4B, 0x4C, 0x4A, 0x06, 0x00, 0x02, 0x4D, 0x01, 0x27};
const Bytes kAbcPayload(kAbcContainer.begin() + 16, kAbcContainer.end());
constexpr std::uint32_t kLargestClaim = 0xFFFFFFFF;

// The scratch file stays in scope until outcomeOf has finished, so it outlives the reads. An error
// becomes part of the returned Outcome, which lets one table hold both successes and failures.
Outcome unpackFile(const Bytes& contents) {
  const ScratchFile scratch(contents);
  return outcomeOf([&] { return uncompressTORVAfile(scratch.open()); });
}

TEST(CompressTORVATest, WorkedExamples) {
  EXPECT_EQ(toBytes(compressTORVA({}, 9)),
            (Bytes{0x00, 0x10, 0x01, 0x54, 0x4F, 0x52, 0x56, 0x41, 0x08, 0x00, 0x00, 0x00,
                   0x00, 0x00, 0x00, 0x00, 0x78, 0xDA, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));
  EXPECT_EQ(toBytes(compressTORVA(bytesOf("abc"), 9)), kAbcContainer);
  // Level 0 stores the data: 2 bytes of zlib header, 1 for the last-block flag, 2 for the length
  // 3, 2 for its complement 0xFFFC, 3 of data and 4 of Adler-32 make 14.
  EXPECT_EQ(toBytes(compressTORVA(bytesOf("abc"), 0)),
            containerBytes(14, 3,
                           {0x78, 0x01, 0x01, 0x03, 0x00, 0xFC, 0xFF, 0x61, 0x62, 0x63, 0x02, 0x4D,
                            0x01, 0x27}));
}

TEST(CompressTORVATest, HeaderFramesZlibsStreamAndRoundTrips) {
  for (const auto& sample : testing::samples()) {
    for (const int level : {0, 1, 6, 9}) {
      const Bytes stream = referenceCompress(sample.data, level);
      const Bytes container = toBytes(compressTORVA(sample.data, level));
      EXPECT_EQ(container, containerBytes(static_cast<std::uint32_t>(stream.size()),
                                          static_cast<std::uint32_t>(sample.data.size()), stream))
          << sample.name << " at level " << level;
      // The input is the reference stream, not the container packed above, so unpacking is tested
      // independently of packing.
      EXPECT_EQ(toBytes(uncompressTORVA(stream, static_cast<std::uint32_t>(sample.data.size()))),
                sample.data)
          << sample.name << " at level " << level;
    }
  }
}

TEST(UncompressTORVATest, DestlenIsOnlyAGuess) {
  for (const std::uint32_t destlen : {3u, 0u, 1u, 1000u, kLargestClaim}) {
    EXPECT_EQ(toBytes(uncompressTORVA(kAbcPayload, destlen)), bytesOf("abc"));
  }
  // An empty payload is a stream cut short, not a stream of no data. Even empty data needs the 8
  // bytes shown in the first worked example.
  EXPECT_EQ(outcomeOf([] { return uncompressTORVA({}, 0); }), zlibFailure("buf error"));
}

using CompressTORVADeathTest = ::testing::Test;

// EXPECT_DEATH runs its statement in a child process, so a contract that ends the process does not
// end the test run. The empty pattern matches whatever is printed: the tests require the death,
// not its wording. Levels -1 and 10 lie just outside the range 0 to 9.
TEST_F(CompressTORVADeathTest, PreconditionsAreContracts) {
  const Bytes abc = bytesOf("abc");
  EXPECT_DEATH(compressTORVA(abc, -1), "");
  EXPECT_DEATH(compressTORVA(abc, 10), "");
  // 4 GiB of address space, never touched: the length check comes first.
  const testing::ReservedAddressSpace pages(std::size_t{1} << 32);
  EXPECT_DEATH(compressTORVA({static_cast<const std::uint8_t*>(pages.data()), pages.size()}, 9),
               "");
}

TEST(CompressTORVAfileTest, PacksTheWholeFile) {
  const ScratchFile scratch(bytesOf("abc"));
  EXPECT_EQ(toBytes(compressTORVAfile(scratch.open(), 9)), kAbcContainer);

  // 150000 bytes are more than the 32 KiB window, so this round trip goes further than the small
  // samples written out by hand.
  const Bytes data = prose(150000);
  const ScratchFile big(data);
  EXPECT_EQ(
      toBytes(uncompressTORVAfile(ScratchFile(toBytes(compressTORVAfile(big.open(), 6))).open())),
      data);
}

// Expected in two places: packing an empty file, and unpacking a header whose compressed size is
// 0. Both ask rawRead to fill a buffer of no bytes.
const Outcome kEmptyRead{"qorlib.Error: rawRead must take a non-empty buffer", {}};
const Outcome kNotATorvaFile{"qorlib.torva.TORVAException: Not a TORVA file", {}};

TEST(CompressTORVAfileTest, EmptyFileIsTheReadError) {
  const ScratchFile scratch;
  EXPECT_EQ(outcomeOf([&] { return compressTORVAfile(scratch.open(), 9); }), kEmptyRead);
}

TEST(CompressTORVAfileTest, SizeAboveFourGibibytesIsTooLarge) {
  const ScratchFile scratch;
  // 2^32 is 4294967296, one more than a 32-bit size field can hold.
  scratch.truncate(std::uint64_t{1} << 32);
  try {
    compressTORVAfile(scratch.open(), 9);
    FAIL() << "packed a file of 4294967296 bytes";
  } catch (const TORVAException& e) {
    EXPECT_EQ(e.message(), "File too large");
    EXPECT_EQ(e.place().line, 11u);
  }
}

// The accepted side of the limit tested above. It asks packableSize alone, because packing the
// file would mean reading and compressing 4294967295 bytes.
TEST(CompressTORVAfileTest, LargestContainerSizePassesTheSizeTest) {
  const ScratchFile scratch;
  scratch.truncate(0xFFFFFFFF);
  EXPECT_EQ(internal::packableSize(scratch.open()), 0xFFFFFFFFu);
}

struct FileCase {
  const char* name;
  Bytes contents;
  Outcome expected;
};

const Outcome kAbc = success(bytesOf("abc"));

// A stream of text, stored and compressed, for files cut inside it: any
// zlib's, not only the oracle's.
const Bytes kStoredText = testing::zlibDeflate(prose(5000), {.level = 0});
const Bytes kPackedText = testing::zlibDeflate(prose(5000), {.level = 9});

// Two cases end at the same byte but fail differently. With 9 of 11 claimed bytes in the file, the
// Adler-32 02 4D 01 27 is read as 02 4D 00 00, a data error. With a claim of 9 on the whole
// payload, reading stops after 02 4D and nothing is filled in, a buf error.
std::vector<FileCase> fileCases() {
  std::vector<FileCase> cases{
      {"whole container", kAbcContainer, kAbc},
      {"bytes after the payload", containerBytes(11, 3, concat(kAbcPayload, {1, 2, 3})), kAbc},
      {"compressed size counts bytes after the stream",
       containerBytes(15, 3, concat(kAbcPayload, {9, 9, 9, 9})), kAbc},
      {"compressed size counts missing bytes", containerBytes(20, 3, kAbcPayload), kAbc},
      {"uncompressed size too small", containerBytes(11, 1, kAbcPayload), kAbc},
      {"uncompressed size too large", containerBytes(11, 100000, kAbcPayload), kAbc},
      {"header only", containerBytes(0, 0, {}), kEmptyRead},
      {"file ends in the Adler-32", containerBytes(11, 3, cut(kAbcPayload, 9)),
       zlibFailure("data error")},
      {"file ends after the zlib header", containerBytes(11, 3, cut(kAbcPayload, 2)),
       zlibFailure("data error")},
      {"payload shorter than compressed size", containerBytes(9, 3, kAbcPayload),
       zlibFailure("buf error")},
      {"wrong magic", containerBytes(11, 3, kAbcPayload, {0x1F, 0x8B, 8, 0, 0, 0, 0, 0}),
       kNotATorvaFile},
      // Sizes in a header are outside input: a few bytes claiming the
      // largest sizes unpack by what they hold, without committing
      // gigabytes.  Missing payload bytes read as zeros: a zlib header of two
      // zeros names no known method, a stored block filled up with zeros
      // fails its Adler-32, and a claim that ends inside the stream leaves
      // it cut short.
      {"largest claims on the whole stream",
       containerBytes(kLargestClaim, kLargestClaim, concat(kAbcPayload, Bytes(13, 0xAA))), kAbc},
      {"largest claims, header alone", containerBytes(kLargestClaim, kLargestClaim, {}),
       zlibFailure("data error")},
      {"largest claims on 24 bytes of a stored stream",
       containerBytes(kLargestClaim, kLargestClaim, cut(kStoredText, 24)),
       zlibFailure("data error")},
      {"largest claims on 24 bytes of a compressed stream",
       containerBytes(kLargestClaim, kLargestClaim, cut(kPackedText, 24)),
       zlibFailure("data error")},
      {"claim 6 bytes beyond a cut stored stream",
       containerBytes(30, kLargestClaim, cut(kStoredText, 24)), zlibFailure("buf error")},
  };
  // Lengths 0 to 15 each leave the header incomplete. Length 0 belongs here and not with
  // kEmptyRead, because the header read has a 16-byte buffer to fill and merely comes back short.
  for (std::size_t length = 0; length < 16; ++length) {
    cases.push_back({"shorter than a header", cut(kAbcContainer, length), kNotATorvaFile});
  }
  return cases;
}

TEST(UncompressTORVAfileTest, FileCases) {
  for (const auto& c : fileCases()) {
    // The size in the message tells apart the sixteen cases that share one name.
    EXPECT_EQ(unpackFile(c.contents), c.expected)
        << c.name << " (" << c.contents.size() << " bytes)";
  }
}

// The first file holds a correct magic but is one byte short of a header, so it is refused before
// parsing and the error's magic stays zero. The second has a full header, and the parser reports
// the eight bytes it found.
TEST(UncompressTORVAfileTest, NotATORVAFileCarriesWhatWasFound) {
  const testing::Magic text{'H', 'e', 'l', 'l', 'o', ',', ' ', 'w'};
  const std::vector<std::pair<Bytes, testing::Magic>> table{
      {cut(kAbcContainer, 15), {}},
      {containerBytes(11, 3, kAbcPayload, text), text},
  };
  for (const auto& [contents, magic] : table) {
    const ScratchFile scratch(contents);
    try {
      uncompressTORVAfile(scratch.open());
      FAIL() << "unpacked a file that is not a container";
    } catch (const TORVAException& e) {
      EXPECT_EQ(e.magic, magic);
      EXPECT_EQ(e.place().line, contents.size() < 16 ? 11u : 15u);
    }
  }
}

// A file that ends inside its payload reads as if padded with zeros up to
// the compressed size: the same outcome as the plain loop over the padded
// payload, at every cut point.
TEST(UncompressTORVAfileTest, ShortPayloadReadsAsZeroPadded) {
  const Bytes data = prose(100000);
  for (const int level : {0, 9}) {
    const Bytes stream = referenceCompress(data, level);
    const std::size_t n = stream.size();
    // The cuts fall inside the zlib header, just after it, in the middle of the stream, before the
    // 4-byte Adler-32, and before its last byte.
    for (const std::size_t at : {std::size_t{1}, std::size_t{2}, n / 2, n - 4, n - 1}) {
      Bytes padded = cut(stream, at);
      padded.resize(n, 0);
      // The expected outcome is computed instead of written as a fixed error, because a cut that
      // drops nothing but zero bytes would still unpack.
      EXPECT_EQ(unpackFile(containerBytes(static_cast<std::uint32_t>(n), 100000, cut(stream, at))),
                referenceUncompress(padded, 100000))
          << "level " << level << ", cut at " << at << " of " << n;
    }
  }
}

TEST(UncompressTORVAfileTest, ReadsNothingAfterThePayload) {
  const ScratchFile scratch(concat(kAbcContainer, {0xEE}));
  const io::File f = scratch.open();
  EXPECT_EQ(toBytes(uncompressTORVAfile(f)), bytesOf("abc"));
  // The header's 16 bytes and the payload's 11 put the position at 27, in front of the extra byte.
  // Reading on to the end would give 28.
  EXPECT_EQ(std::ftell(f.stream()), 27);
  EXPECT_TRUE(f.isOpen());
}

}  // namespace
}  // namespace qorlib::torva
