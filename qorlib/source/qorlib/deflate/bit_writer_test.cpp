/*
 * Checks BitWriter against bytes worked out by hand, and then against itself: a bit string written
 * in two parts, or written apart and joined, must equal the same fields written in one go. The
 * helper write() supplies that reference, padded with zero bits to a whole byte.
 */
#include "qorlib/deflate/bit_writer.h"

#include <gtest/gtest.h>

#include <vector>

namespace qorlib::deflate {
namespace {

struct Field {
  std::uint64_t value;
  unsigned bits;
};

struct BitCase {
  const char* name;
  std::vector<Field> fields;
  std::vector<std::uint8_t> bytes;  // after aligning to a byte
};

std::vector<std::uint8_t> write(const std::vector<Field>& fields, BitTail tail = {}) {
  // Larger than any field list here needs, because each store writes eight bytes and so wants
  // kSlack bytes of room past the data.
  std::vector<std::uint8_t> area(128);
  BitWriter out(area, tail);
  for (const Field& f : fields) {
    out.put(f.value, f.bits);
  }
  out.alignToByte();
  area.resize(out.size());
  return area;
}

TEST(BitWriter, PacksFieldsLeastSignificantBitFirst) {
  // In the shared byte, 1, 2 << 1 and 0x1f << 3 combine to 0x01 | 0x04 | 0xf8 = 0xfd. The 32-bit
  // field at offset 3 makes 35 bits, so put() spills four bytes and the last three bits end up in
  // a fifth.
  const std::vector<BitCase> cases = {
      {"nothing", {}, {}},
      {"one bit", {{1, 1}}, {0x01}},
      {"fields share a byte", {{1, 1}, {2, 2}, {0x1f, 5}}, {0xfd}},
      {"a field across bytes", {{0, 4}, {0xabc, 12}}, {0xc0, 0xab}},
      {"32 bits at an odd offset", {{1, 3}, {0x89abcdef, 32}}, {0x79, 0x6f, 0x5e, 0x4d, 0x04}},
      {"padding with zeros", {{0x5, 3}}, {0x05}},
  };
  for (const BitCase& c : cases) {
    EXPECT_EQ(write(c.fields), c.bytes) << c.name;
  }
}

TEST(BitWriter, StoredBytesFollowTheAlignedFields) {
  std::vector<std::uint8_t> area(32);
  BitWriter out(area);
  out.put(0x3, 3);
  out.alignToByte();
  const std::vector<std::uint8_t> raw = {0xaa, 0xbb, 0xcc};
  out.putBytes(raw);
  area.resize(out.size());
  EXPECT_EQ(area, (std::vector<std::uint8_t>{0x03, 0xaa, 0xbb, 0xcc}));
}

// A writer that starts from another's tail continues its bit string exactly.
TEST(BitWriter, ContinuesFromATail) {
  // These 17 bits leave two whole bytes and a tail of one bit for the second writer to start from.
  const std::vector<Field> first = {{0x2d, 6}, {0x1, 1}, {0x3ff, 10}};
  const std::vector<Field> second = {{0x0, 2}, {0x7777, 15}, {0x1, 1}};
  std::vector<Field> both = first;
  both.insert(both.end(), second.begin(), second.end());

  std::vector<std::uint8_t> area(32);
  BitWriter head(area);
  for (const Field& f : first) {
    head.put(f.value, f.bits);
  }
  head.flushWholeBytes();
  std::vector<std::uint8_t> joined(area.begin(), area.begin() + static_cast<long>(head.size()));
  // The tail's bit is the lowest of the first byte in rest, so the two byte strings can simply be
  // put end to end.
  const std::vector<std::uint8_t> rest = write(second, head.tail());
  joined.insert(joined.end(), rest.begin(), rest.end());
  EXPECT_EQ(joined, write(both));
  EXPECT_LT(head.tail().count, 8u);
}

// A bit string written from offset 0 and joined at any offset reads as if
// its fields had been written there.
TEST(BitWriter, JoinsABitStringAtAnyOffset) {
  for (unsigned offset = 0; offset < 8; ++offset) {
    // Each field has 15 bits and three more follow, so 0 fields give no whole byte, 1 gives two,
    // and 31 give 58: seven rounds of eight in putBitString and two single bytes. Offset 0 takes
    // its plain copy instead.
    for (const std::size_t fields : {0u, 1u, 7u, 8u, 9u, 31u}) {
      // The mask clears the bits above the field's width, as put() requires; at offset 0 the field
      // is empty.
      std::vector<Field> before = {{0x5a & ((1u << offset) - 1), offset}};
      std::vector<Field> string;
      for (std::size_t i = 0; i < fields; ++i) {
        string.push_back({(i * 0x9e37u + 0x15) & 0x7fff, 15});
      }
      string.push_back({0x5, 3});  // a tail of whatever is left over

      std::vector<std::uint8_t> coded(128);
      BitWriter apart(coded);
      for (const Field& f : string) {
        apart.put(f.value, f.bits);
      }
      // Needed before size() and tail() are read, since until then whole bytes may still be
      // waiting among the bits.
      apart.flushWholeBytes();
      coded.resize(apart.size());

      std::vector<std::uint8_t> area(128);
      BitWriter out(area);
      out.put(before[0].value, before[0].bits);
      out.putBitString(coded, apart.tail());
      out.alignToByte();
      area.resize(out.size());

      before.insert(before.end(), string.begin(), string.end());
      EXPECT_EQ(area, write(before)) << "offset " << offset << ", " << fields << " fields";
    }
  }
}

}  // namespace
}  // namespace qorlib::deflate
