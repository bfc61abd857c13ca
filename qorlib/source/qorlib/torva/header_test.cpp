/*
 * Checks header parsing on a table of 16-byte inputs, and the fixed parts of TORVAException. Each
 * table entry runs as a test of its own, which takes the parsing or the rejecting path depending
 * on whether the entry has sizes. Writing headers is not exercised here.
 */
#include "qorlib/torva/header.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace qorlib::torva {
namespace {

using Bytes16 = std::array<std::uint8_t, 16>;
using Magic = std::array<std::uint8_t, 8>;

// An entry with sizes must parse, and one without must throw. error_magic is compared just in the
// second case, so entries that parse leave it empty.
struct HeaderCase {
  const char* name;
  Bytes16 bytes;
  // Sizes when the header parses, or the magic the error must carry.
  std::optional<std::array<std::uint32_t, 2>> sizes;
  Magic error_magic;

  // Names the case in test listings, which would otherwise show its bytes
  // and, through its name pointer, an address that changes between builds.
  friend void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }
};

// The size bytes differ from one another where order matters: 03 02 01 00 must give 0x010203,
// which a reversed read would turn into 0x03020100. Sizes from 0x80000000 up would come out
// negative if they were handled as signed. The wrong magics differ in the first or the last byte,
// so a comparison that skips either end is noticed.
const HeaderCase kHeaderCases[] = {
    {"zero sizes",
     {0x00, 0x10, 0x01, 0x54, 0x4F, 0x52, 0x56, 0x41, 0, 0, 0, 0, 0, 0, 0, 0},
     std::array<std::uint32_t, 2>{0, 0},
     {}},
    {"little-endian sizes",
     {0x00, 0x10, 0x01, 0x54, 0x4F, 0x52, 0x56, 0x41, 0x0B, 0, 0, 0, 0x03, 0x02, 0x01, 0x00},
     std::array<std::uint32_t, 2>{11, 0x010203},
     {}},
    {"largest sizes are unsigned",
     {0x00, 0x10, 0x01, 0x54, 0x4F, 0x52, 0x56, 0x41, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
      0xFF},
     std::array<std::uint32_t, 2>{0xFFFFFFFF, 0xFFFFFFFF},
     {}},
    {"sizes with the top bit set",
     {0x00, 0x10, 0x01, 0x54, 0x4F, 0x52, 0x56, 0x41, 0x00, 0x00, 0x00, 0x80, 0x01, 0, 0, 0x80},
     std::array<std::uint32_t, 2>{0x80000000, 0x80000001},
     {}},
    {"last magic byte differs",
     {0x00, 0x10, 0x01, 0x54, 0x4F, 0x52, 0x56, 0x42, 0x0B, 0, 0, 0, 3, 0, 0, 0},
     std::nullopt,
     {0x00, 0x10, 0x01, 0x54, 0x4F, 0x52, 0x56, 0x42}},
    {"first magic byte differs",
     {0x01, 0x10, 0x01, 0x54, 0x4F, 0x52, 0x56, 0x41, 0, 0, 0, 0, 0, 0, 0, 0},
     std::nullopt,
     {0x01, 0x10, 0x01, 0x54, 0x4F, 0x52, 0x56, 0x41}},
    {"gzip file",
     {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x4B, 0x4C, 0x4A, 0x06, 0, 0},
     std::nullopt,
     {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {"text file",
     {'H', 'e', 'l', 'l', 'o', ',', ' ', 'w', 'o', 'r', 'l', 'd', '!', '\n', 0, 0},
     std::nullopt,
     {'H', 'e', 'l', 'l', 'o', ',', ' ', 'w'}},
    {"all zero", {}, std::nullopt, {}},
};

class HeaderParseTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderParseTest, ParsesOrRejectsTheMagic) {
  const HeaderCase& c = GetParam();
  if (c.sizes) {
    const TORVA_header header(c.bytes);
    EXPECT_EQ(header.magic, TORVA_header::DEFAULTMAGIC);
    EXPECT_EQ(header.compressed_size, (*c.sizes)[0]);
    EXPECT_EQ(header.uncompressed_size, (*c.sizes)[1]);
    // Returning here keeps entries that parse away from the block below, which expects an
    // exception.
    return;
  }
  try {
    const TORVA_header header(c.bytes);
    FAIL() << "parsed a header with a wrong magic";
  } catch (const TORVAException& e) {
    EXPECT_EQ(e.message(), "Not a TORVA file");
    EXPECT_EQ(e.magic, c.error_magic);
    EXPECT_EQ(e.place().line, 15u);
  }
}

// GoogleTest accepts only letters, digits and underscores in these names and needs them to be
// unique. "little-endian sizes" becomes "little_endian_sizes", so two entries must not differ in
// punctuation alone.
INSTANTIATE_TEST_SUITE_P(Cases, HeaderParseTest, ::testing::ValuesIn(kHeaderCases),
                         [](const auto& case_info) {
                           std::string name = case_info.param.name;
                           for (char& ch : name) {
                             // isalnum is undefined for negative values other than EOF, which a
                             // plain char may hold, hence the cast.
                             if (!std::isalnum(static_cast<unsigned char>(ch))) {
                               ch = '_';
                             }
                           }
                           return name;
                         });

// The record stands in the order and widths of the file's header.
static_assert(sizeof(TORVA_header) == 16);

// Builds both kinds of error directly, without parsing. The message-only one must leave its magic
// zero, and the two must agree on kind, module place and having no chained error.
TEST(TORVAExceptionTest, ConstructorsFixPlaceAndMagic) {
  const Magic found{1, 2, 3, 4, 5, 6, 7, 8};
  const TORVAException message_only("File too large");
  const TORVAException with_magic(found, "Not a TORVA file");

  EXPECT_EQ(message_only.message(), "File too large");
  EXPECT_EQ(message_only.magic, Magic{});
  EXPECT_EQ(message_only.place().line, 11u);
  EXPECT_EQ(with_magic.magic, found);
  EXPECT_EQ(with_magic.place().line, 15u);
  for (const TORVAException* e : {&message_only, &with_magic}) {
    EXPECT_EQ(e->kind(), "qorlib.torva.TORVAException");
    EXPECT_EQ(e->place().file, "qorlib\\source\\qorlib\\torva");
    EXPECT_EQ(e->next(), nullptr);
  }
}

}  // namespace
}  // namespace qorlib::torva
