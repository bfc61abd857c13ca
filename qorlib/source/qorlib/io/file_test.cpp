/*
 * Exercises the stream handle against real files: how long the stream lives, how it reads, writes
 * and measures, and what its errors say. The lifetime tests remember the descriptor number under a
 * handle and ask the system about it later, since a closed handle no longer gives its stream. The
 * other tests push a short byte string or a pipe through a handle and compare bytes, positions and
 * exact error messages.
 */
#include "qorlib/io/file.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "qorlib/testing/scratch_file.h"
#include "qorlib/testing/test_system.h"

namespace qorlib::io {
namespace {

using testing::descriptorIsOpen;
using testing::ScratchFile;

// Bytes that a text-mode stream could change or stop at: a CR LF pair and 0x1A, which Windows
// takes as end of file. The write failure test spells out the length, 9, in its expected message.
const std::vector<std::uint8_t> kText{'h', 'e', 'l', 'l', 'o', '\r', '\n', 0x1A, 0xFF};

// A fixture that knows the descriptor behind a handle, to see when the
// stream is really closed.
class FileLifetimeTest : public ::testing::Test {
 protected:
  File openScratch() {
    File file = scratch_.open();
    // Taken while the stream is open, because stream() is null after close().
    fd_ = fileno(file.stream());
    return file;
  }

  ScratchFile scratch_{kText};
  int fd_ = -1;
};

TEST_F(FileLifetimeTest, LastReleasedCopyClosesTheStream) {
  {
    File first = openScratch();
    {
      const File copy = first;  // NOLINT(performance-unnecessary-copy-initialization)
      EXPECT_EQ(copy.stream(), first.stream());
    }
    EXPECT_TRUE(descriptorIsOpen(fd_));
  }
  EXPECT_FALSE(descriptorIsOpen(fd_));
}

TEST_F(FileLifetimeTest, CloseClosesForEveryCopyAndDetaches) {
  File first = openScratch();
  File copy = first;
  // Nulls the stream in the shared record, then drops only this handle's reference; the copy keeps
  // the record and finds null in it.
  first.close();
  EXPECT_FALSE(descriptorIsOpen(fd_));
  EXPECT_FALSE(first.isOpen());
  EXPECT_FALSE(copy.isOpen());
  EXPECT_EQ(copy.stream(), nullptr);
  // The name is stored in each handle, not in the shared record, so closing leaves it.
  EXPECT_EQ(first.name(), scratch_.path());
  EXPECT_NO_THROW(first.close());
  // Unlike the first handle, the copy still has a record; its null stream is what prevents a
  // second fclose.
  EXPECT_NO_THROW(copy.close());
}

TEST_F(FileLifetimeTest, BorrowedStreamOutlivesItsHandles) {
  std::FILE* stream = std::fopen(scratch_.path().c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  fd_ = fileno(stream);
  {
    const File borrowed = File::borrow(stream);
    const File copy = borrowed;  // NOLINT(performance-unnecessary-copy-initialization)
    EXPECT_TRUE(copy.name().empty());
  }
  EXPECT_TRUE(descriptorIsOpen(fd_));
  // The borrowed record does not own the stream, so the test must close it.
  std::fclose(stream);
}

TEST_F(FileLifetimeTest, FailedCloseReportsTheName) {
  File file = openScratch();
  ::close(fd_);  // the C library's close of the stream now fails
  try {
    file.close();
    FAIL() << "close succeeded";
  } catch (const IOError& e) {
    EXPECT_EQ(e.message(), "Could not close file `" + scratch_.path() + "' (Bad file descriptor)");
    EXPECT_EQ(e.errorNumber(), EBADF);
    EXPECT_EQ(e.kind(), "qorlib.io.IOError");
  }
  // The stream is nulled before fclose runs, so even a failed close leaves nothing for the
  // destructor to close again.
  EXPECT_FALSE(file.isOpen());
}

TEST(FileReadTest, ReadsUnchangedUntilEndOfFile) {
  const ScratchFile scratch(kText);
  const File file = scratch.open();
  std::array<std::uint8_t, 4> buffer{};
  std::vector<std::uint8_t> all;
  // Nine bytes through a four-byte buffer come as 4, 4, 1 and then an empty span, which ends the
  // loop. Each span points into the buffer, so its bytes are copied out before the next read.
  for (auto got = file.rawRead(buffer); !got.empty(); got = file.rawRead(buffer)) {
    all.insert(all.end(), got.begin(), got.end());
  }
  EXPECT_EQ(all, kText);
}

TEST(FileReadTest, EmptyBufferIsABaseError) {
  const ScratchFile scratch(kText);
  try {
    scratch.open().rawRead({});
    FAIL() << "read into an empty buffer";
  } catch (const IOError&) {
    FAIL() << "expected the base error";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), "qorlib.Error");
    EXPECT_EQ(e.message(), "rawRead must take a non-empty buffer");
  }
}

TEST(FileReadTest, StreamErrorHasOnlyTheSystemText) {
  const ScratchFile scratch(kText);
  const File file = scratch.open();
  // Every system's C library reports a read from a closed descriptor, while
  // some take a read of a write-only stream for the end of the file.
  testing::closeDescriptor(fileno(file.stream()));
  std::array<std::uint8_t, 4> buffer{};
  try {
    file.rawRead(buffer);
    FAIL() << "read from a write-only stream";
  } catch (const IOError& e) {
    EXPECT_EQ(e.message(), " (Bad file descriptor)");
  }
}

TEST(FileWriteTest, WritesAllBytes) {
  const ScratchFile scratch;
  File out = scratch.open("w");
  out.rawWrite(kText);
  out.rawWrite({});
  // Closing flushes what stdio still buffers; the second handle could otherwise miss the bytes.
  out.close();

  const File in = scratch.open();
  std::array<std::uint8_t, 64> buffer{};
  const auto got = in.rawRead(buffer);
  EXPECT_EQ(std::vector<std::uint8_t>(got.begin(), got.end()), kText);
}

TEST(FileWriteTest, ShortWriteNamesBothCounts) {
  const ScratchFile scratch;
  const File file = scratch.open("rb");
  try {
    file.rawWrite(kText);
    FAIL() << "wrote to a read-only stream";
  } catch (const IOError& e) {
    EXPECT_EQ(e.message(), "Wrote 0 instead of 9 objects of type void to file `" + scratch.path() +
                               "' (Bad file descriptor)");
  }
}

TEST(FileSizeTest, SizeIsTheEndPositionAndKeepsThePosition) {
  for (const std::size_t length : {std::size_t{0}, std::size_t{9}, std::size_t{1} << 20}) {
    const ScratchFile scratch(std::vector<std::uint8_t>(length, 0x5A));
    const File file = scratch.open();
    // Moves to position 2, so that a size() that went back to the start instead of the old
    // position would be caught.
    if (length > 2) {
      std::array<std::uint8_t, 2> skip{};
      file.rawRead(skip);
    }
    const long before = std::ftell(file.stream());
    EXPECT_EQ(file.size(), length);
    EXPECT_EQ(std::ftell(file.stream()), before);
  }
}

TEST(FileSizeTest, UnknownPositionGivesTheLargestSize) {
  // A pipe has no position, so ftello fails and size() returns before it seeks.
  const File pipe_end(testing::readEndOfClosedPipe(), "pipe");
  EXPECT_EQ(pipe_end.size(), std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace qorlib::io
