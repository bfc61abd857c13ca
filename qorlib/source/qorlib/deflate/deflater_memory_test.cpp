// The engine's memory figures against what it takes, and the threads it
// takes for the data and the budget.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "qorlib/deflate/deflater.h"
#include "qorlib/deflate/shadow_parse.h"
#include "qorlib/testing/bytes.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qorlib::deflate {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kHeapIsCounted = false;  // the sanitizers keep their own heap
#elif defined(__GLIBC__)
constexpr bool kHeapIsCounted = true;
#else
constexpr bool kHeapIsCounted = false;
#endif

// The bytes the C library's heap hands out now.
std::size_t heapInUse() {
#if defined(__GLIBC__)
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#else
  return 0;
#endif
}

constexpr std::size_t kMiB = std::size_t{1} << 20;

// The heap an engine holds once it has taken `data` (without its end), so
// that the parse on several threads has taken all its memory.
std::size_t heapHeld(int level, unsigned threads, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> out(data.size() + kMiB);
  const std::size_t before = heapInUse();
  Deflater engine(level, threads);
  std::span<const std::uint8_t> rest(data);
  std::size_t produced = 0;
  while (!rest.empty()) {
    const Step step = engine.run(rest, std::span(out).subspan(produced), false);
    rest = rest.subspan(step.consumed);
    produced += step.produced;
  }
  return heapInUse() - before;
}

// The figures are what the engine takes: on one thread exactly its fixed
// state, on several within what bytesFor states, which is not far above:
// the threads' stacks are outside the heap, and the slack is the
// worst-case room of records that no data fills.
TEST(DeflaterMemory, FiguresAreWhatTheEngineTakes) {
  if (!kHeapIsCounted || kShadowParse) {
    GTEST_SKIP() << "the heap is not counted here, or holds the shadow parse";
  }
  const std::vector<std::uint8_t> data = testing::prose(6 * kMiB);
  // The heap's own bookkeeping: a few words an allocation.
  constexpr std::size_t kBookkeeping = 1024;
  const std::size_t single = heapHeld(6, 1, data);
  // The parse object is small enough to come from a block the heap caches
  // for the thread, which it counts as in use already.
  EXPECT_GE(single, Deflater::fixedBytes() - sizeof(Deflater) - sizeof(OneThreadParse));
  EXPECT_LE(single, Deflater::fixedBytes() - sizeof(Deflater) + kBookkeeping);
  for (const int level : {1, 3, 6, 9}) {
    for (const unsigned threads : {2u, 3u}) {
      SCOPED_TRACE("level " + std::to_string(level) + " on " + std::to_string(threads));
      const std::size_t held = heapHeld(level, threads, data);
      const std::size_t stated = Deflater::bytesFor(level, threads);
      // At most two threads a thread offered: the parse's and the coder's.
      const std::size_t stacks = std::size_t{2} * threads * WorkerThread::kStackSize;
      EXPECT_LE(held, stated);
      EXPECT_GE(held, stated - stated / 8 - stacks);
    }
  }
}

// Threads beyond a segment each, or beyond the budget, are not taken.
TEST(DeflaterMemory, ThreadsAreCutToTheDataAndTheBudget) {
  struct Case {
    int level;
    unsigned offered;
    std::uint64_t length;
    unsigned taken;
  };
  const Case cases[] = {
      {6, 1000, 6 * kMiB, 6},      // a segment of 1 MiB each
      {6, 1000, 6 * kMiB + 1, 7},  //
      {3, 1000, 6 * kMiB, 3},      // the greedy parse's segments are 2 MiB
      {1, 4, 3 * kMiB - 1, 3},     // blocks are coded on others past a segment
      {9, 8, 1000, 1},             // shorter than a segment: one thread
      {9, 0, 8 * kMiB, 1},         //
      {0, 8, 8 * kMiB, 8},         // storing takes no thread's memory
      {6, 2, kUnknownLength, 2},   //
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Deflater::usableThreads(c.level, c.offered, {}, c.length), c.taken)
        << "level " << c.level << ", " << c.offered << " threads, " << c.length << " bytes";
  }
  // A machine of many cores packs within the budget, on as many threads as fit.
  for (int level = 1; level <= 9; ++level) {
    const unsigned n = Deflater::usableThreads(level, 100000, {}, kUnknownLength);
    EXPECT_GE(n, 8u) << "level " << level;
    EXPECT_LE(Deflater::bytesFor(level, n), kThreadsBudget) << "level " << level;
    EXPECT_GT(Deflater::bytesFor(level, n + 1), kThreadsBudget) << "level " << level;
  }
}

}  // namespace
}  // namespace qorlib::deflate
