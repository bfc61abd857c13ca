// The engine against zlib's compress2, byte for byte, at every level: the
// kinds of data the benchmark measures (cut to a size a test run affords)
// and crafted shapes at the corners of the parse and of block coding.
#include "qorlib/deflate/deflater.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "qorlib/deflate/constants.h"
#include "qorlib/testing/bytes.h"
#include "qorlib/testing/deflate_stream.h"
#include "qorlib/testing/zlib_reference.h"

namespace qorlib::deflate {
namespace {

using testing::Bytes;
using testing::deflateInPieces;
using testing::referenceCompress;

constexpr std::size_t kWhole = std::size_t{1} << 40;  // more input than any test has

// How the tests run the engine: on one thread, and on several with the
// parse cut into segments small enough that short data makes many joins:
// run-ups too short for the greedy levels' parses to meet, the levels' own,
// and long enough for them; and the default segments.
struct Run {
  unsigned threads;
  Segmenting segmenting;
};
const Run kRuns[] = {
    {1, {}}, {2, {4096, 1024}}, {4, {20000, 0}}, {2, {65536, 49152}}, {2, {}},
};

// Every level, on one thread and on several.
void expectEqualAtEveryLevel(const std::string& name, const Bytes& data) {
  for (int level = 0; level <= 9; ++level) {
    const Bytes expected = referenceCompress(data, level);
    for (const Run& run : kRuns) {
      const Bytes actual = testing::deflateWhole(data, level, run.threads, run.segmenting);
      if (actual != expected) {
        const auto diff =
            std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
        ADD_FAILURE() << name << " (" << data.size() << " bytes) at level " << level << " on "
                      << run.threads << " threads, segments of " << run.segmenting.size
                      << " bytes: first difference at byte " << (diff.first - actual.begin())
                      << " of " << expected.size();
      }
    }
  }
}

// ---- The benchmark's kinds of data --------------------------------------------
// Made here, the same bytes on every machine: text and shared libraries like
// those the benchmark gathers from the system, whose matches come in every
// length and distance (unlike prose's one repeated line).

// Numbers for the made data, from a fixed seed.
class Numbers {
 public:
  explicit Numbers(std::uint32_t seed) : state_(seed) {}
  // A number below `n`.
  std::uint32_t below(std::uint32_t n) {
    state_ = state_ * 1103515245u + 12345u;
    return (state_ >> 8) % n;
  }
  // A number below `n`, small ones far more often than large ones, as
  // words and opcodes come.
  std::uint32_t skewedBelow(std::uint32_t n) { return below(n) * below(n) / n; }

 private:
  std::uint32_t state_;
};

// Words of two to five syllables, from a fixed vocabulary.
std::vector<std::string> vocabulary(std::size_t count) {
  static constexpr const char* kSyllables[] = {"al",  "be",  "con", "de",  "fi",  "get", "in",
                                               "lo",  "map", "ne",  "or",  "pre", "qu",  "ro",
                                               "set", "ti",  "un",  "ver", "wa",  "xy"};
  Numbers numbers(7);
  std::vector<std::string> words(count);
  for (std::string& word : words) {
    for (std::uint32_t n = 2 + numbers.below(4); n != 0; --n) {
      word += kSyllables[numbers.below(std::size(kSyllables))];
    }
  }
  return words;
}

// Text like a system's headers and documentation: sentences, and
// declarations with names and numbers.
Bytes madeText(std::size_t size) {
  const std::vector<std::string> words = vocabulary(3000);
  Numbers numbers(1);
  const auto word = [&] { return words[numbers.skewedBelow(3000)]; };
  std::string text;
  while (text.size() < size) {
    switch (numbers.below(4)) {
      case 0:
        text +=
            "#define " + word() + "_" + word() + " " + std::to_string(numbers.below(65536)) + "\n";
        break;
      case 1:
        text += "extern int " + word() + "_" + word() + "(const struct " + word() + " *" + word() +
                ", size_t " + word() + ");\n";
        break;
      default:
        for (std::uint32_t n = 6 + numbers.below(12); n != 0; --n) {
          text += word() + (n == 1 ? ".\n" : " ");
        }
    }
  }
  return Bytes(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(size));
}

// Bytes like a shared library's: code of a few instruction shapes with
// their operands, tables of addresses that grow by small steps, padding and
// names.
Bytes madeBinary(std::size_t size) {
  const std::vector<std::string> words = vocabulary(500);
  Numbers numbers(2);
  Bytes out;
  std::uint32_t address = 0x401000;
  while (out.size() < size) {
    switch (numbers.below(8)) {
      case 0:  // a table of addresses
        for (std::uint32_t n = 4 + numbers.below(60); n != 0; --n) {
          address += 4 + 4 * numbers.skewedBelow(16);
          for (int k = 0; k < 8; ++k) {
            out.push_back(static_cast<std::uint8_t>(k < 4 ? address >> (8 * k) : 0));
          }
        }
        break;
      case 1:  // padding
        out.insert(out.end(), 1 + numbers.below(64), 0);
        break;
      case 2:  // a name
        for (const char c : words[numbers.skewedBelow(500)]) {
          out.push_back(static_cast<std::uint8_t>(c));
        }
        out.push_back(0);
        break;
      default:  // code: an opcode shape, then a register byte and an offset
        for (std::uint32_t n = 8 + numbers.below(40); n != 0; --n) {
          const std::uint32_t shape = numbers.skewedBelow(40);
          out.push_back(static_cast<std::uint8_t>(0x40 + shape));
          out.push_back(static_cast<std::uint8_t>(0x80 + shape * 3));
          out.push_back(static_cast<std::uint8_t>(numbers.skewedBelow(16)));
          if (shape % 3 == 0) {
            const std::uint32_t offset = numbers.skewedBelow(4096);
            out.push_back(static_cast<std::uint8_t>(offset));
            out.push_back(static_cast<std::uint8_t>(offset >> 8));
          }
        }
    }
  }
  out.resize(size);
  return out;
}

TEST(DeflaterCorpus, TextAndBinaryEqualCompress2) {
  expectEqualAtEveryLevel("text", madeText(std::size_t{1} << 20));
  expectEqualAtEveryLevel("binary", madeBinary(std::size_t{1} << 20));
}

TEST(DeflaterCorpus, RandomAndZerosEqualCompress2) {
  expectEqualAtEveryLevel("random", testing::noise(std::size_t{512} * 1024, 20240601));
  expectEqualAtEveryLevel("zeros", Bytes(2 << 20, 0));
}

// ---- Crafted shapes -----------------------------------------------------------

Bytes periodic(std::size_t period, std::size_t size) {
  const Bytes unit = testing::noise(period, static_cast<std::uint32_t>(period));
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) {
    out[i] = unit[i % period];
  }
  return out;
}

TEST(DeflaterShapes, LengthsAroundWindowAndStoredBlockMultiples) {
  for (const std::size_t size : {0u, 1u, 2u, 3u, 65534u, 65535u, 65536u, 65537u, 131069u, 131070u,
                                 131071u, 131072u, 131073u, 196605u, 196608u}) {
    expectEqualAtEveryLevel("prose", testing::prose(size));
    expectEqualAtEveryLevel("noise", testing::noise(size));
  }
}

TEST(DeflaterShapes, PeriodicData) {
  for (const std::size_t period : {1u, 2u, 3u, 4u, 7u, 257u, 258u, 259u, 4095u, 4096u, 4097u,
                                   32506u, 32507u, 32767u, 32768u, 32769u, 40000u}) {
    expectEqualAtEveryLevel("period " + std::to_string(period), periodic(period, 200000));
  }
}

// Three-byte repeats at distances around 4096, in noise and in a run.
TEST(DeflaterShapes, ThreeByteRepeatsAroundTheFarLimit) {
  Bytes data;
  for (const std::size_t distance : {4094u, 4095u, 4096u, 4097u, 4098u}) {
    const Bytes filler = testing::noise(distance - 3, static_cast<std::uint32_t>(distance));
    for (int repeat = 0; repeat < 3; ++repeat) {
      data.insert(data.end(), {'q', 'r', 's'});
      data.insert(data.end(), filler.begin(), filler.end());
    }
  }
  expectEqualAtEveryLevel("far three-byte repeats", data);
}

// The data ends inside a repeat, at and near the lengths a match can take.
TEST(DeflaterShapes, DataEndingInARepeat) {
  for (const std::size_t tail : {2u, 3u, 4u, 257u, 258u, 259u, 262u, 300u, 5000u}) {
    Bytes data = testing::noise(70000, static_cast<std::uint32_t>(tail));
    // A repeat from 1000 bytes back, overlapping itself when longer.
    for (std::size_t i = 0; i < tail; ++i) {
      data.push_back(data[data.size() - 1000]);
    }
    expectEqualAtEveryLevel("repeat tail " + std::to_string(tail), data);
  }
}

// Distance codes used with frequencies that grow like Fibonacci numbers need
// codes longer than 15 bits, so the length limit must be applied: after 32 KiB
// of noise come short copies, each from a distance of one code, with a byte
// of noise between them.
TEST(DeflaterShapes, SkewedFrequenciesNeedTheLengthLimit) {
  std::vector<unsigned> codes;
  std::uint32_t a = 1, b = 1;
  for (unsigned code = 10; code < 28; ++code) {
    codes.insert(codes.end(), a, code);
    const std::uint32_t c = a + b;
    a = b;
    b = c;
  }
  std::uint32_t seed = 1;
  for (std::size_t i = codes.size() - 1; i > 0; --i) {
    seed = seed * 1103515245u + 12345u;
    std::swap(codes[i], codes[(seed >> 8) % (i + 1)]);
  }
  Bytes data = testing::noise(32768, 77);
  const Bytes separators = testing::noise(codes.size(), 78);
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const std::size_t distance = kCodes.distance_base[codes[i]] + 1u;
    for (int k = 0; k < 6; ++k) {
      data.push_back(data[data.size() - distance]);
    }
    data.push_back(separators[i]);
  }
  expectEqualAtEveryLevel("fibonacci distances", data);
}

// Blocks whose sizes tie: a stored block wins a tie with the coded one, and
// the fixed code wins a tie with the dynamic one.
TEST(DeflaterShapes, BlockSizeTies) {
  expectEqualAtEveryLevel("stored ties with coded",
                          testing::concat(testing::noise(22, 1), testing::bytesOf("a")));
  expectEqualAtEveryLevel("fixed ties with dynamic",
                          testing::concat(testing::prose(60), testing::noise(1, 1)));
}

TEST(DeflaterShapes, MixturesOfStoredFixedAndDynamicBlocks) {
  expectEqualAtEveryLevel("mixture", testing::mixedBlocks());
}

// ---- The parse on several threads ---------------------------------------------

// The segments' parses meet where the data lets them, and are parsed again
// where it does not: text meets at every level, with the run-up each level
// takes by default; a run of one byte never does, as the parses take the run
// in steps of 258 bytes from different starts, and the parses soon stop
// guessing.
TEST(DeflaterSegments, ParsesMeetOrAreParsedAgain) {
  const Bytes text = madeText(std::size_t{2} << 20);
  const Bytes run(std::size_t{2} << 20, 'z');
  for (const int level : {3, 4, 6, 9}) {
    // The greedy levels need a long run-up, and so longer segments.
    const Segmenting segments{level <= 3 ? std::size_t{262144} : std::size_t{65536}, 0};
    for (const auto& [data, meets] :
         {std::pair<const Bytes*, bool>{&text, true}, std::pair<const Bytes*, bool>{&run, false}}) {
      Deflater engine(level, 2, segments);
      Bytes out(data->size() + 1024);
      const Step step = engine.run(*data, out, true);
      ASSERT_TRUE(step.done);
      out.resize(step.produced);
      EXPECT_EQ(out, referenceCompress(*data, level)) << level;
      // The data went through segments on other threads, and the joins
      // went as the data lets them: most meet in text; a run's are parsed
      // again until the parses stop guessing.
      const SegmentCounts counts = engine.segmentCounts();
      EXPECT_GE(counts.segments, 4u) << level;
      if (meets) {
        EXPECT_LE(counts.reparsed, counts.segments / 4) << "text at level " << level;
      } else {
        EXPECT_GE(counts.reparsed, 2u) << "a run at level " << level;
        EXPECT_GE(counts.continued, 1u) << "a run at level " << level;
      }
    }
  }
}

// A stretch that makes the parses continue one segment at a time (a run)
// does not keep them so: where the data changes, they meet again.
TEST(DeflaterSegments, ParsesGuessAgainAfterARun) {
  constexpr std::size_t kSegment = 65536;
  constexpr std::size_t kRunSegments = 16;
  Bytes data(kRunSegments * kSegment, 'z');
  const Bytes noise = testing::noise(std::size_t{4} << 20);
  data.insert(data.end(), noise.begin(), noise.end());
  for (const int level : {4, 9}) {
    Deflater engine(level, 2, {kSegment, 0});
    Bytes out(data.size() + 1024);
    const Step step = engine.run(data, out, true);
    ASSERT_TRUE(step.done);
    out.resize(step.produced);
    EXPECT_EQ(out, referenceCompress(data, level)) << level;
    const SegmentCounts counts = engine.segmentCounts();
    EXPECT_GE(counts.continued, 1u) << level;
    // Half the segments at most: the run's, and a stretch into the noise
    // before the parses guess again.
    EXPECT_LE(counts.continued, counts.segments / 2) << level;
  }
}

// ---- Streaming ----------------------------------------------------------------

// Any cut of the input and of the output gives the same stream, whether the
// end of the data comes with its last piece or after it, on any number of
// threads.
TEST(DeflaterStreaming, PiecesDoNotChangeTheStream) {
  using testing::DataEnd;
  Bytes data = testing::prose(150000);
  const Bytes noise = testing::noise(70000);
  data.insert(data.end(), noise.begin(), noise.end());
  for (const int level : {0, 1, 4, 6, 9}) {
    const Bytes expected = referenceCompress(data, level);
    for (const auto& [in_piece, out_piece] : std::vector<std::pair<std::size_t, std::size_t>>{
             {1, 1}, {977, 313}, {65536, 65536}, {65537, 7}, {kWhole, 1}, {1, 1 << 20}}) {
      for (const DataEnd end : {DataEnd::with_last_piece, DataEnd::by_empty_run}) {
        for (const unsigned threads : {1u, 3u}) {
          EXPECT_EQ(deflateInPieces(data, level, in_piece, out_piece, end, threads, {8192, 2048}),
                    expected)
              << "level " << level << ", pieces " << in_piece << "/" << out_piece
              << (end == DataEnd::by_empty_run ? ", end by an empty run" : "") << ", " << threads
              << " threads";
        }
      }
    }
  }
}

// Level 0 cuts blocks at kMaxStored bytes, copied straight from the input
// where the pieces show a block's extent and gathered where they do not,
// and writes no empty last block after data that ends on a block boundary,
// also when the end is known only after the last piece.
TEST(DeflaterStreaming, StoredBlocksAroundTheirBoundariesInAnyPieces) {
  using testing::DataEnd;
  constexpr std::size_t kBlock = kMaxStored;
  const std::pair<std::size_t, std::size_t> kPieces[] = {
      {kWhole, std::size_t{1} << 22}, {1, 7}, {kBlock, 1}, {2 * kBlock, 4096}, {70001, 65536}};
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, kBlock - 1, kBlock, kBlock + 1,
                                 2 * kBlock, 2 * kBlock + 1, 3 * kBlock + 5}) {
    const Bytes data = testing::noise(size, static_cast<std::uint32_t>(size));
    const Bytes expected = referenceCompress(data, 0);
    for (const auto& [in_piece, out_piece] : kPieces) {
      for (const DataEnd end : {DataEnd::with_last_piece, DataEnd::by_empty_run}) {
        EXPECT_EQ(deflateInPieces(data, 0, in_piece, out_piece, end), expected)
            << size << " bytes, pieces " << in_piece << "/" << out_piece
            << (end == DataEnd::by_empty_run ? ", end by an empty run" : "");
      }
    }
  }
}

TEST(DeflaterStreaming, ReportsWhatEachRunDid) {
  const Bytes data = testing::prose(1000);
  Deflater engine(6);
  std::vector<std::uint8_t> out(4096);
  // Without `last`, the engine takes all the input and keeps it.
  EXPECT_EQ(engine.run(data, out, false), (Step{1000, 2, false}));
  // With no room, nothing moves.
  EXPECT_EQ(engine.run({}, std::span<std::uint8_t>(), true), (Step{0, 0, false}));
  const Step end = engine.run({}, out, true);
  EXPECT_TRUE(end.done);
  EXPECT_EQ(end.consumed, 0u);
  const Bytes expected = referenceCompress(data, 6);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(end.produced)),
            Bytes(expected.begin() + 2, expected.end()));
  // A finished stream stays finished.
  EXPECT_EQ(engine.run({}, out, true), (Step{0, 0, true}));
}

}  // namespace
}  // namespace qorlib::deflate
