#include "qorlib/inflate/fast_loop.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "qorlib/deflate/constants.h"
#include "qorlib/testing/bytes.h"
#include "qorlib/testing/zlib_streams.h"

namespace qorlib::inflate {
namespace {

using testing::Bytes;

// The fixed Huffman codes, which every fixed block and any bits at all can
// be decoded with.
struct FixedTables {
  DecodeTable lit_len{Alphabet::lit_len, kLitLenRootBits};
  DecodeTable distance{Alphabet::distance, kDistanceRootBits};
  FixedTables() {
    lit_len.build(deflate::kFixedLitLenLengths);
    std::array<std::uint8_t, 32> distance_lengths{};
    distance_lengths.fill(deflate::kFixedDistanceLength);
    distance.build(distance_lengths);
  }
};

// Everything one run of the loop leaves behind.
struct LoopEnd {
  FastStop stop;
  Bytes out;
  std::size_t taken;
  std::uint64_t bits;
  unsigned count;
  bool operator==(const LoopEnd&) const = default;
};

// What one run of the loop in `form` over `body`, a block's bits after its
// 3-bit header.
LoopEnd runForm(std::span<const std::uint8_t> body, FastForm form) {
  static const FixedTables tables;
  BitReader in;
  in.attach(body);
  in.need(3);
  in.drop(3);
  Window window;
  window.limitTo(std::size_t{1} << 17);
  std::uint8_t* const start = window.cursor();
  const FastStop stop = decodeFast(in, window, tables.lit_len, tables.distance, form);
  const BitReader::Raw raw = in.raw();
  return {stop, Bytes(start, window.cursor()), in.taken(), raw.bits, raw.count};
}

Bytes fixedStream(const Bytes& data) {
  return testing::zlibDeflate(data, {.level = 9, .strategy = Z_FIXED, .window_bits = -15});
}

Bytes flipped(Bytes bytes, std::size_t at) {
  bytes.at(at) ^= 0x5A;
  return bytes;
}

// Every form the processor runs leaves exactly what the portable form
// leaves: the same stop, output and bits taken, on sound blocks (literals,
// matches at every distance) and on damaged and random bits, where the
// loop must stop at the same bad code; and at a block's end.
TEST(FastLoop, EachFormDoesWhatThePortableOneDoes) {
  const Bytes text = testing::concat(testing::prose(60000), testing::noise(3000));
  const Bytes text_stream = fixedStream(text);
  const Bytes room_after(2 * kFastInputMargin, 0);
  struct Case {
    std::string name;
    Bytes body;
    FastStop stop;  // where the portable form stops
  };
  const std::vector<Case> cases{
      {"text", text_stream, FastStop::margin},
      {"two letters", fixedStream(testing::twoLetters(20000)), FastStop::margin},
      {"whole block", testing::concat(fixedStream(testing::prose(5000)), room_after),
       FastStop::end_of_block},
      {"damaged text", flipped(text_stream, 100), FastStop::bad},
      {"random bits", testing::noise(5000, 7), FastStop::bad},
  };
  for (const auto& [name, body, stop] : cases) {
    const LoopEnd portable = runForm(body, FastForm::portable);
    EXPECT_EQ(portable.stop, stop) << name;
    EXPECT_GT(portable.out.size(), 0u) << name;
    for (const FastForm form : {FastForm::bmi2}) {
      if (fastFormRuns(form)) {
        EXPECT_EQ(runForm(body, form), portable) << name << " in form " << static_cast<int>(form);
      }
    }
  }
}

}  // namespace
}  // namespace qorlib::inflate
