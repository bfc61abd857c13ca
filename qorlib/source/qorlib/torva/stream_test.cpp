// The streaming operations against the in-memory ones: the same container
// bytes when packing, the same outcome (data or error) when unpacking, and
// exactly the bytes read packed when a file changes under the reader.
#include "qorlib/torva/stream.h"

#include <unistd.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "qorlib/internal/stream_unpack.h"
#include "qorlib/internal/torva_layout.h"
#include "qorlib/testing/block_walk.h"
#include "qorlib/testing/bytes.h"
#include "qorlib/testing/container_bytes.h"
#include "qorlib/testing/outcome.h"
#include "qorlib/testing/scratch_file.h"
#include "qorlib/torva/container.h"
#include "qorlib/torva/header.h"

namespace qorlib::torva {
namespace {

using testing::Bytes;
using testing::concat;
using testing::containerBytes;
using testing::cut;
using testing::Outcome;
using testing::ScratchFile;
using testing::toBytes;

// The whole container as the streaming packer makes it: the header it
// returns, then the pieces of the stream in order.
Bytes packStreamed(const io::File& file, int level, const ReadProgress& progress = {}) {
  Bytes stream;
  const ContainerSizes sizes = compressTORVAstream(
      file, level,
      [&](std::span<const std::uint8_t> piece) {
        stream.insert(stream.end(), piece.begin(), piece.end());
      },
      progress);
  EXPECT_EQ(sizes.compressed_size, stream.size());
  const auto header = writeTORVAheader(sizes.compressed_size, sizes.uncompressed_size);
  return concat(Bytes(header.begin(), header.end()), stream);
}

Outcome unpackStreamed(const Bytes& contents) {
  const ScratchFile scratch(contents);
  Bytes data;
  try {
    const std::uint64_t length =
        uncompressTORVAstream(scratch.open(), [&](std::span<const std::uint8_t> piece) {
          data.insert(data.end(), piece.begin(), piece.end());
        });
    EXPECT_EQ(length, data.size());
    return testing::success(data);
  } catch (const Error& e) {
    return testing::failure(e);
  }
}

Outcome unpackWhole(const Bytes& contents) {
  const ScratchFile scratch(contents);
  return testing::outcomeOf([&] { return uncompressTORVAfile(scratch.open()); });
}

TEST(CompressTORVAstreamTest, ContainerEqualsTheInMemoryOne) {
  std::vector<testing::Sample> inputs = testing::samples();
  // More than one read buffer, and not a multiple of a stored block.
  inputs.push_back({"prose_3M", testing::prose((std::size_t{3} << 20) + 17)});
  for (const testing::Sample& sample : inputs) {
    if (sample.data.empty()) {
      continue;  // an empty file is a read error, below
    }
    const ScratchFile scratch(sample.data);
    for (const int level : {0, 1, 6, 9}) {
      SCOPED_TRACE(std::string(sample.name) + " level " + std::to_string(level));
      EXPECT_EQ(packStreamed(scratch.open(), level), toBytes(compressTORVA(sample.data, level)));
    }
  }
}

TEST(CompressTORVAstreamTest, FailuresAreThoseOfPackingTheFileWhole) {
  const ScratchFile empty;
  const ScratchFile huge;
  huge.truncate(std::uint64_t{1} << 32);
  for (const ScratchFile* file : {&empty, &huge}) {
    const Outcome whole = testing::outcomeOf([&] { return compressTORVAfile(file->open(), 9); });
    Outcome streamed;
    try {
      packStreamed(file->open(), 9);
    } catch (const Error& e) {
      streamed = testing::failure(e);
    }
    EXPECT_FALSE(whole.error.empty());
    EXPECT_EQ(streamed, whole);
  }
}

// A file not at its start is packed from where it stands, by both
// functions alike: its rest, never padded.
TEST(CompressTORVAstreamTest, AFileNotAtItsStartPacksItsRestAsWhole) {
  const Bytes data = testing::prose(200000);
  const ScratchFile scratch(data);
  for (const std::size_t at : {std::size_t{1}, std::size_t{70000}, data.size() - 1, data.size()}) {
    SCOPED_TRACE("from byte " + std::to_string(at));
    const auto from = [&] {
      io::File file = scratch.open();
      std::fseek(file.stream(), static_cast<long>(at), SEEK_SET);
      return file;
    };
    const Bytes expected =
        toBytes(compressTORVA(std::span<const std::uint8_t>(data).subspan(at), 6));
    EXPECT_EQ(toBytes(compressTORVAfile(from(), 6)), expected);
    EXPECT_EQ(packStreamed(from(), 6), expected);
  }
}

// A file that shrinks while it is read gives a container of the bytes read,
// never padding; one that grows is packed as it was when its size was seen.
TEST(CompressTORVAstreamTest, PacksExactlyTheBytesRead) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  const Bytes data = testing::prose(3 * kMiB);
  const std::size_t first_read = kMiB;  // what the first read takes
  struct Case {
    const char* name;
    std::size_t new_length;  // the file's length after the first read
    std::size_t packed;      // how many bytes the container holds
  };
  const Case cases[] = {
      {"shrinks", first_read + 1000, first_read + 1000},
      {"shrinks to what was read", first_read, first_read},
      {"grows", data.size() + 5000, data.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScratchFile scratch(data);
    if (c.new_length > data.size()) {
      scratch.truncate(data.size());
    }
    bool changed = false;
    const ReadProgress change_once = [&](std::uint64_t done, std::uint64_t total) {
      EXPECT_EQ(total, data.size());
      if (!changed) {
        EXPECT_EQ(done, first_read);
        scratch.truncate(c.new_length);
        changed = true;
      }
    };
    const Bytes expected = toBytes(compressTORVA(cut(data, c.packed), 6));
    EXPECT_EQ(packStreamed(scratch.open(), 6, change_once), expected);
  }
}

// A file takes other threads only past the first segment (1 MiB, 2 MiB at
// level 3), never more than offered, and none when storing is all.
TEST(CompressionThreadsTest, OtherThreadsOnlyWherePackingTakesThem) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  struct Case {
    int level;
    std::uint64_t size;
    unsigned offered;
    unsigned taken;
  };
  const Case cases[] = {
      {6, kMiB / 16, 4, 1}, {6, kMiB, 4, 1},     {6, kMiB + 1, 4, 2}, {6, 64 * kMiB, 4, 4},
      {6, 64 * kMiB, 1, 1}, {3, 2 * kMiB, 4, 1}, {3, 8 * kMiB, 2, 2}, {1, 8 * kMiB, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("level " + std::to_string(c.level) + ", " + std::to_string(c.size) + " bytes, " +
                 std::to_string(c.offered) + " threads");
    EXPECT_EQ(compressionThreads(c.level, c.size, c.offered), c.taken);
  }
}

// The outcome of unpacking, data or error, is the in-memory operation's for
// every container: whole, cut anywhere, damaged, with bytes after the
// stream, or with a payload shorter than its header says.
TEST(UncompressTORVAstreamTest, OutcomeEqualsTheInMemoryOne) {
  std::vector<Bytes> files;
  for (const Bytes& data :
       {testing::bytesOf("abc"), testing::prose(200000), testing::noise(70000)}) {
    for (const int level : {0, 9}) {
      const Bytes container = toBytes(compressTORVA(data, level));
      const std::size_t n = container.size();
      for (const std::size_t at : {std::size_t{0}, std::size_t{15}, std::size_t{16},
                                   std::size_t{18}, n / 2, n - 4, n - 1, n}) {
        files.push_back(cut(container, at));
      }
      files.push_back(concat(container, {1, 2, 3}));
      Bytes flipped = container;
      flipped[n / 2] ^= 0x10;
      files.push_back(flipped);
    }
  }
  const Bytes abc = toBytes(compressTORVA(testing::bytesOf("abc"), 9));
  const Bytes payload(abc.begin() + 16, abc.end());
  files.push_back(containerBytes(0, 0, {}));
  files.push_back(containerBytes(9, 3, payload));   // payload cut by its size
  files.push_back(containerBytes(40, 3, payload));  // size counts missing bytes
  files.push_back(containerBytes(0xFFFFFFFF, 0xFFFFFFFF, payload));
  files.push_back(containerBytes(2, 0, {0x78, 0xBB}));  // asks for a dictionary
  files.push_back(containerBytes(11, 3, {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3, 0}));
  for (const Bytes& file : files) {
    const Outcome whole = unpackWhole(file);
    EXPECT_EQ(unpackStreamed(file), whole) << file.size() << " bytes, whole: " << whole;
  }
}

// What an unpacking handed to its sink, and how it ended.
struct Delivery {
  Bytes received;
  Outcome outcome;
  bool operator==(const Delivery&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Delivery& d) {
  return os << d.received.size() << " bytes received, " << d.outcome;
}

// What `unpack(file, sink)` hands to the sink and how it ends.
template <typename Unpack>
Delivery deliverBy(const Bytes& contents, const Unpack& unpack) {
  const ScratchFile scratch(contents);
  Delivery delivery;
  const ByteSink sink = [&](std::span<const std::uint8_t> piece) {
    delivery.received.insert(delivery.received.end(), piece.begin(), piece.end());
  };
  try {
    unpack(scratch.open(), sink);
    delivery.outcome = testing::success(delivery.received);
  } catch (const Error& e) {
    delivery.outcome = testing::failure(e);
  }
  return delivery;
}

Delivery deliver(const Bytes& contents, unsigned threads, inflate::ChunkSizes sizes) {
  return deliverBy(contents, [&](const io::File& f, const ByteSink& sink) {
    // Chunked from two threads, so that small payloads make many chunks.
    internal::unpackStream(f, sink, {}, threads, sizes, 2);
  });
}

Delivery deliverPublicly(const Bytes& contents, unsigned threads) {
  return deliverBy(contents, [&](const io::File& f, const ByteSink& sink) {
    uncompressTORVAstream(f, sink, {}, threads);
  });
}

// A container of `data` at `level` whose header understates the data, so
// that it is handed out in the smallest pieces and the buffers between the
// threads go round many times.
Bytes withSmallPieces(const Bytes& data, int level) {
  const Bytes container = toBytes(compressTORVA(data, level));
  const Bytes payload(container.begin() + internal::kHeaderSize, container.end());
  return containerBytes(static_cast<std::uint32_t>(payload.size()), 1, payload);
}

// The container as it is and as it may come damaged: cut in its blocks,
// in its trailer and before it, its checksum wrong, a block damaged, and
// followed by other bytes.
std::vector<Bytes> damagedForms(const Bytes& container) {
  const std::size_t n = container.size();
  std::vector<Bytes> forms = {container, cut(container, n / 2 + 1), cut(container, n - 1),
                              cut(container, n - 4), concat(container, {1, 2, 3})};
  for (const std::size_t at : {n - 1, n / 3}) {
    Bytes flipped = container;
    flipped[at] ^= 0x21;
    forms.push_back(flipped);
  }
  return forms;
}

// With a second thread offered, and payloads too short to cut into chunks,
// the data is decoded beside the calling thread's checksum and sink: the
// sink receives what it receives on one thread, and the unpacking ends the
// same way, at every level, for payloads whole and damaged, large enough to
// read ahead through several buffers, and tiny.
TEST(UncompressTORVAstreamOnThreads, DecodingBesideDeliversWhatOneThreadDelivers) {
  std::vector<Bytes> files;
  const Bytes text = testing::prose(300000);
  for (int level = 0; level <= 9; ++level) {
    for (const Bytes& form : damagedForms(withSmallPieces(text, level))) {
      files.push_back(form);
    }
  }
  for (const Bytes& container : {toBytes(compressTORVA(testing::noise(1200000), 1)),
                                 toBytes(compressTORVA(testing::prose(2500000), 6))}) {
    for (const Bytes& form : damagedForms(container)) {
      files.push_back(form);
    }
  }
  const Bytes abc = toBytes(compressTORVA(testing::bytesOf("abc"), 9));
  const Bytes abc_payload(abc.begin() + internal::kHeaderSize, abc.end());
  files.push_back(abc);
  files.push_back(toBytes(compressTORVA({}, 6)));
  files.push_back(containerBytes(9, 3, abc_payload));   // payload cut by its size
  files.push_back(containerBytes(40, 3, abc_payload));  // size counts missing bytes
  files.push_back(containerBytes(2, 0, {0x78, 0xBB}));  // asks for a dictionary
  files.push_back(containerBytes(1, 0, {0x78}));
  for (const Bytes& file : files) {
    const Delivery one = deliverPublicly(file, 1);
    for (const unsigned threads : {2u, 4u}) {
      SCOPED_TRACE(std::to_string(file.size()) + " bytes, " + std::to_string(threads) + " threads");
      EXPECT_EQ(deliverPublicly(file, threads), one);
    }
  }
}

// What the sink throws ends the unpacking and reaches the caller, on the
// first piece or later, with the decoding on its own thread or not.
TEST(UncompressTORVAstreamOnThreads, WhatTheSinkThrowsReachesTheCaller) {
  struct SinkFailed {};
  const Bytes file = withSmallPieces(testing::prose(300000), 6);
  for (const unsigned threads : {1u, 2u}) {
    for (const int failing : {1, 3, 40}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, piece " + std::to_string(failing));
      const ScratchFile scratch(file);
      int pieces = 0;
      const ByteSink sink = [&](std::span<const std::uint8_t>) {
        if (++pieces == failing) {
          throw SinkFailed{};
        }
      };
      EXPECT_THROW(uncompressTORVAstream(scratch.open(), sink, {}, threads), SinkFailed);
      EXPECT_EQ(pieces, failing);
    }
  }
}

// On several threads, with chunks small enough that these containers make
// dozens, the sink receives the same bytes as on one thread and the
// unpacking ends the same way, for payloads whole, cut, damaged, followed
// by other bytes, with blocks of every kind and the streams that make
// chunks awkward.
TEST(UncompressTORVAstreamOnThreads, DeliversWhatOneThreadDelivers) {
  std::vector<Bytes> containers;
  for (const testing::BlockyStream& p : testing::chunkingStreams()) {
    containers.push_back(containerBytes(static_cast<std::uint32_t>(p.stream.size()),
                                        static_cast<std::uint32_t>(p.data.size()), p.stream));
  }
  containers.push_back(toBytes(compressTORVA(testing::prose(300000), 9)));
  std::vector<Bytes> files;
  for (const Bytes& container : containers) {
    const std::size_t n = container.size();
    files.push_back(cut(container, n / 2 + 1));
    files.push_back(cut(container, n - 1));
    for (const std::size_t at : {n / 3, n - 5}) {
      Bytes flipped = container;
      flipped[at] ^= 0x21;
      files.push_back(flipped);
    }
    files.push_back(container);
    files.push_back(concat(container, {1, 2, 3}));
  }
  struct Split {
    unsigned threads;
    inflate::ChunkSizes sizes;
  };
  constexpr Split kSplits[] = {
      {2, {600, 1 << 20}}, {3, {2500, 1 << 20}}, {4, {9000, 20000}}, {2, {4000, 20000}}};
  for (const Bytes& file : files) {
    const Delivery one = deliver(file, 1, {});
    for (const auto& [threads, sizes] : kSplits) {
      SCOPED_TRACE(std::to_string(file.size()) + " bytes, chunks of " +
                   std::to_string(sizes.input) + ", " + std::to_string(threads) + " threads");
      EXPECT_EQ(deliver(file, threads, sizes), one);
    }
  }
}

}  // namespace
}  // namespace qorlib::torva
