/*
 * Checks a ByteBuffer's bytes, size and block pointer after copying, resizing, moving and failed
 * allocation. The tests read a buffer through contents(), which copies it into a vector that gtest
 * can compare and print.
 */
#include "qorlib/buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <utility>
#include <vector>

namespace qorlib {
namespace {

// Half the range of size_t, more than malloc or realloc can supply, so their null result reaches
// checked() and becomes std::bad_alloc.
constexpr std::size_t kHuge = std::numeric_limits<std::size_t>::max() / 2;

std::vector<std::uint8_t> contents(const ByteBuffer& buffer) {
  return {buffer.data(), buffer.data() + buffer.size()};
}

TEST(ByteBufferTest, CopyOfAndResizeKeepTheFront) {
  const std::vector<std::uint8_t> bytes{1, 2, 3, 4, 5};
  ByteBuffer buffer = ByteBuffer::copyOf(bytes);
  EXPECT_EQ(contents(buffer), bytes);

  buffer.resize(1 << 20);
  ASSERT_EQ(buffer.size(), std::size_t{1} << 20);
  // Only the first five bytes are compared, since those that growth adds are unspecified.
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), buffer.data()));

  buffer.resize(2);
  EXPECT_EQ(contents(buffer), (std::vector<std::uint8_t>{1, 2}));

  buffer.resize(0);
  EXPECT_TRUE(buffer.empty());
}

// An empty buffer holds no block at all, however it came to be empty, so
// that empty results cost no allocation.
TEST(ByteBufferTest, EmptyBuffersNeedNoMemory) {
  ByteBuffer shrunk = ByteBuffer::uninitialized(8);
  // Unlike the other three, this buffer had a block, which resize(0) frees.
  shrunk.resize(0);
  const ByteBuffer empty[] = {ByteBuffer(), ByteBuffer::uninitialized(0), ByteBuffer::copyOf({}),
                              std::move(shrunk)};
  for (const ByteBuffer& buffer : empty) {
    EXPECT_EQ(buffer.data(), nullptr);
    EXPECT_EQ(buffer.size(), 0u);
  }
}

TEST(ByteBufferTest, MoveLeavesTheSourceEmpty) {
  const std::vector<std::uint8_t> bytes{7, 8, 9};
  ByteBuffer source = ByteBuffer::copyOf(bytes);
  ByteBuffer target(std::move(source));
  EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move): moved-from state is specified
  EXPECT_EQ(contents(target), bytes);

  // This buffer already owns four bytes, so the assignment has a block to free before it takes the
  // new one.
  ByteBuffer assigned = ByteBuffer::uninitialized(4);
  assigned = std::move(target);
  EXPECT_EQ(contents(assigned), bytes);
}

TEST(ByteBufferTest, OutOfMemoryThrowsBadAlloc) {
  EXPECT_THROW(ByteBuffer::uninitialized(kHuge), std::bad_alloc);
}

TEST(ByteBufferTest, FailedResizeLeavesTheBufferUnchanged) {
  const std::vector<std::uint8_t> bytes{1, 2, 3};
  ByteBuffer buffer = ByteBuffer::copyOf(bytes);
  // checked() throws before resize() assigns data_ or size_, so both still describe the old block.
  EXPECT_THROW(buffer.resize(kHuge), std::bad_alloc);
  EXPECT_EQ(contents(buffer), bytes);
}

}  // namespace
}  // namespace qorlib
