#include "qorlib/torva/container.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qorlib/internal/container_input.h"
#include "qorlib/internal/scratch_file.h"
#include "qorlib/internal/zlib_test_support.h"
#include "qorlib/torva/header.h"
#include "qorlib/torva/zlib_adapter.h"

namespace qorlib::torva {
namespace {

using internal::Bytes;
using internal::concat;
using internal::cut;
using internal::Outcome;
using internal::outcomeOf;
using internal::ScratchFile;
using internal::toBytes;

const Bytes kMagic{0x00, 0x10, 0x01, 0x54, 0x4F, 0x52, 0x56, 0x41};
const Bytes kAbcContainer{0x00, 0x10, 0x01, 0x54, 0x4F, 0x52, 0x56, 0x41, 0x0B,
                          0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x78, 0xDA,
                          0x4B, 0x4C, 0x4A, 0x06, 0x00, 0x02, 0x4D, 0x01, 0x27};
const Bytes kAbcPayload(kAbcContainer.begin() + 16, kAbcContainer.end());

Bytes le32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

// A container file built byte by byte: magic, the two sizes, payload bytes.
Bytes containerBytes(std::uint32_t compressed_size, std::uint32_t uncompressed_size,
                     const Bytes& payload, const Bytes& magic = kMagic) {
  Bytes out = magic;
  for (const Bytes& part : {le32(compressed_size), le32(uncompressed_size), payload}) {
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

Outcome unpackFile(const Bytes& contents) {
  const ScratchFile scratch(contents);
  return outcomeOf([&] { return uncompressTORVAfile(scratch.open()); });
}

TEST(CompressTORVATest, WorkedExamples) {
  EXPECT_EQ(toBytes(compressTORVA({}, 9)),
            (Bytes{0x00, 0x10, 0x01, 0x54, 0x4F, 0x52, 0x56, 0x41, 0x08, 0x00, 0x00, 0x00,
                   0x00, 0x00, 0x00, 0x00, 0x78, 0xDA, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));
  EXPECT_EQ(toBytes(compressTORVA(internal::bytesOf("abc"), 9)), kAbcContainer);
  EXPECT_EQ(toBytes(compressTORVA(internal::bytesOf("abc"), 0)),
            containerBytes(14, 3,
                           {0x78, 0x01, 0x01, 0x03, 0x00, 0xFC, 0xFF, 0x61, 0x62, 0x63, 0x02, 0x4D,
                            0x01, 0x27}));
}

TEST(CompressTORVATest, HeaderFramesZlibsStreamAndRoundTrips) {
  for (const auto& sample : internal::samples()) {
    for (const int level : {0, 1, 6, 9}) {
      const Bytes stream = internal::referenceCompress(sample.data, level);
      const Bytes container = toBytes(compressTORVA(sample.data, level));
      EXPECT_EQ(container, containerBytes(static_cast<std::uint32_t>(stream.size()),
                                          static_cast<std::uint32_t>(sample.data.size()), stream))
          << sample.name << " at level " << level;
      EXPECT_EQ(toBytes(uncompressTORVA(stream, static_cast<std::uint32_t>(sample.data.size()))),
                sample.data)
          << sample.name << " at level " << level;
    }
  }
}

TEST(UncompressTORVATest, DestlenIsOnlyAGuess) {
  for (const std::uint32_t destlen : {3u, 0u, 1u, 1000u}) {
    EXPECT_EQ(toBytes(uncompressTORVA(kAbcPayload, destlen)), internal::bytesOf("abc"));
  }
  EXPECT_EQ(outcomeOf([] { return uncompressTORVA({}, 0); }), (Outcome{"buf error", {}}));
}

using CompressTORVADeathTest = testing::Test;

TEST_F(CompressTORVADeathTest, PreconditionsAreContracts) {
  const Bytes abc = internal::bytesOf("abc");
  EXPECT_DEATH(compressTORVA(abc, -1), "");
  EXPECT_DEATH(compressTORVA(abc, 10), "");
  // 4 GiB of address space, never touched: the length check comes first.
  const std::size_t length = std::size_t{1} << 32;
  void* pages =
      mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  EXPECT_DEATH(compressTORVA({static_cast<const std::uint8_t*>(pages), length}, 9), "");
  munmap(pages, length);
}

TEST(CompressTORVAfileTest, PacksTheWholeFile) {
  const ScratchFile scratch(internal::bytesOf("abc"));
  EXPECT_EQ(toBytes(compressTORVAfile(scratch.open(), 9)), kAbcContainer);

  const Bytes data = internal::prose(150000);
  const ScratchFile big(data);
  EXPECT_EQ(
      toBytes(uncompressTORVAfile(ScratchFile(toBytes(compressTORVAfile(big.open(), 6))).open())),
      data);
}

TEST(CompressTORVAfileTest, EmptyFileIsTheReadError) {
  const ScratchFile scratch;
  EXPECT_EQ(outcomeOf([&] { return compressTORVAfile(scratch.open(), 9); }),
            (Outcome{"rawRead must take a non-empty buffer", {}}));
}

TEST(CompressTORVAfileTest, SizeAboveFourGibibytesIsTooLarge) {
  const ScratchFile scratch;
  scratch.truncate(std::uint64_t{1} << 32);
  try {
    compressTORVAfile(scratch.open(), 9);
    FAIL() << "packed a file of 4294967296 bytes";
  } catch (const TORVAException& e) {
    EXPECT_EQ(e.message(), "File too large");
    EXPECT_EQ(e.place().line, 11u);
  }
}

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

const Outcome kAbc{"", internal::bytesOf("abc")};

std::vector<FileCase> fileCases() {
  std::vector<FileCase> cases{
      {"whole container", kAbcContainer, kAbc},
      {"bytes after the payload", containerBytes(11, 3, concat(kAbcPayload, {1, 2, 3})), kAbc},
      {"compressed size counts bytes after the stream",
       containerBytes(15, 3, concat(kAbcPayload, {9, 9, 9, 9})), kAbc},
      {"compressed size counts missing bytes", containerBytes(20, 3, kAbcPayload), kAbc},
      {"uncompressed size too small", containerBytes(11, 1, kAbcPayload), kAbc},
      {"uncompressed size too large", containerBytes(11, 100000, kAbcPayload), kAbc},
      {"header only", containerBytes(0, 0, {}), {"rawRead must take a non-empty buffer", {}}},
      {"file ends in the Adler-32", containerBytes(11, 3, cut(kAbcPayload, 9)), {"data error", {}}},
      {"file ends after the zlib header",
       containerBytes(11, 3, cut(kAbcPayload, 2)),
       {"data error", {}}},
      {"payload shorter than compressed size",
       containerBytes(9, 3, kAbcPayload),
       {"buf error", {}}},
      {"wrong magic",
       containerBytes(11, 3, kAbcPayload, {0x1F, 0x8B, 8, 0, 0, 0, 0, 0}),
       {"Not a TORVA file", {}}},
  };
  for (std::size_t length = 0; length < 16; ++length) {
    cases.push_back(
        {"shorter than a header", cut(kAbcContainer, length), {"Not a TORVA file", {}}});
  }
  return cases;
}

TEST(UncompressTORVAfileTest, FileCases) {
  for (const auto& c : fileCases()) {
    EXPECT_EQ(unpackFile(c.contents), c.expected)
        << c.name << " (" << c.contents.size() << " bytes)";
  }
}

TEST(UncompressTORVAfileTest, NotATORVAFileCarriesWhatWasFound) {
  const std::vector<std::pair<Bytes, std::array<std::uint8_t, 8>>> table{
      {cut(kAbcContainer, 15), {}},
      {containerBytes(11, 3, kAbcPayload, internal::bytesOf("Hello, w")),
       {'H', 'e', 'l', 'l', 'o', ',', ' ', 'w'}},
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
  const Bytes data = internal::prose(100000);
  for (const int level : {0, 9}) {
    const Bytes stream = internal::referenceCompress(data, level);
    const std::size_t n = stream.size();
    for (const std::size_t at : {std::size_t{1}, std::size_t{2}, n / 2, n - 4, n - 1}) {
      Bytes padded = cut(stream, at);
      padded.resize(n, 0);
      EXPECT_EQ(unpackFile(containerBytes(static_cast<std::uint32_t>(n), 100000, cut(stream, at))),
                internal::referenceUncompress(padded, 100000))
          << "level " << level << ", cut at " << at << " of " << n;
    }
  }
}

// Sizes in a header are outside input: a 40-byte file claiming the largest
// sizes unpacks by what its bytes hold, without committing gigabytes.
TEST(UncompressTORVAfileTest, HugeClaimedSizesInATinyFile) {
  const Bytes tail(13, 0xAA);
  EXPECT_EQ(unpackFile(containerBytes(0xFFFFFFFF, 0xFFFFFFFF, concat(kAbcPayload, tail))), kAbc);

  const Bytes cut_stream = cut(internal::referenceCompress(internal::prose(100000), 9), 24);
  EXPECT_EQ(unpackFile(containerBytes(0xFFFFFFFF, 0xFFFFFFFF, cut_stream)),
            (Outcome{"data error", {}}));
}

TEST(UncompressTORVAfileTest, ReadsNothingAfterThePayload) {
  const ScratchFile scratch(concat(kAbcContainer, {0xEE}));
  const io::File f = scratch.open();
  EXPECT_EQ(toBytes(uncompressTORVAfile(f)), internal::bytesOf("abc"));
  EXPECT_EQ(std::ftell(f.stream()), 27);
  EXPECT_TRUE(f.isOpen());
}

}  // namespace
}  // namespace qorlib::torva
