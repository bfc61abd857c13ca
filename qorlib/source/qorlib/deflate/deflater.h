// The library's deflate engine: writes, in pieces, exactly the zlib stream
// (32 KiB window, default memory level and strategy) that zlib 1.2.13's
// compress2 writes for the same data and level, however the data and the
// output room are cut into pieces.
#ifndef QORLIB_DEFLATE_DEFLATER_H_
#define QORLIB_DEFLATE_DEFLATER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "qorlib/deflate/bit_writer.h"
#include "qorlib/deflate/block_parse.h"
#include "qorlib/deflate/block_pipeline.h"
#include "qorlib/deflate/segment_parser.h"
#include "qorlib/deflate/step.h"
#include "qorlib/deflate/stored_blocks.h"
#include "qorlib/deflate/zlib_wrapper.h"

namespace qorlib::deflate {

// The most memory the work on several threads may take, whatever the
// threads offered: a stream takes fewer threads rather than more memory.
inline constexpr std::size_t kThreadsBudget = std::size_t{256} << 20;

// A data length that is not known beforehand.
inline constexpr std::uint64_t kUnknownLength = UINT64_MAX;

// One stream.  Holds fixedBytes() whatever the data's size; on one thread it
// never copies more of the input than its 64 KiB window, on several the
// segments in flight (below).  Not copyable.
//
// With `threads` above 1, blocks are coded on threads - 1 other threads while
// the parse goes on, once the data proves longer than a segment (shorter
// data gains less from another thread than its start costs); the stream is
// the same.  At levels 3-9, once the data proves longer than a segment
// (`segmenting`, by default 1 MiB, and 2 MiB at level 3), the parse too runs
// on `threads` threads, segment by segment (see segment_parser.h), and
// blocks are coded on `threads` threads.  bytesFor states the memory all
// that takes.  Where a thread or that memory cannot be had, the stream is
// made on the calling thread alone.
class Deflater {
 public:
  // `level` is 0 (store) to 9 (best); any other value is a programming error
  // and ends the process.  `threads` 0 counts as 1, and is cut to
  // usableThreads for data of `length` bytes.  Allocation failure throws
  // std::bad_alloc.
  explicit Deflater(int level, unsigned threads = 1, const Segmenting& segmenting = {},
                    std::uint64_t length = kUnknownLength);

  // The memory a stream takes on one thread, whatever the data and level.
  static constexpr std::size_t fixedBytes() {
    static_assert(sizeof(StoredBlocks) + StoredBlocks::heapBytes() <= OneThreadParse::bytes());
    return sizeof(Deflater) + OneThreadParse::bytes() + kPendingSize;
  }
  // The memory a stream at `level` on `threads` threads takes at most.
  static constexpr std::size_t bytesFor(int level, unsigned threads,
                                        const Segmenting& segmenting = {}) {
    if (threads <= 1 || levelConfig(level).parse == Parse::stored) {
      return fixedBytes();
    }
    if (!parsesInSegments(level)) {
      return fixedBytes() + BlockPipeline::bytesFor(threads - 1);
    }
    return fixedBytes() + BlockPipeline::bytesFor(threads) +
           SegmentParser::bytesFor(level, threads, segmenting);
  }
  // How many of `threads` a stream at `level` of `length` bytes is made on:
  // one a segment at most (the work goes to other threads only past the
  // first), and as many as keep bytesFor within kThreadsBudget.
  static unsigned usableThreads(int level, unsigned threads, const Segmenting& segmenting,
                                std::uint64_t length);
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Takes data from `input` and writes stream bytes into `output`, as far as
  // either allows.  `last` says that `input` holds the rest of the data:
  // then runs go on until one returns done (each needs some output room).
  // Without `last`, a run stops once it has taken all of the input or filled
  // the output.  The data may total at most 4294967295 bytes.  Allocates
  // nothing but the threads' memory, and where that fails goes on on the
  // calling thread: a run cannot fail.
  Step run(std::span<const std::uint8_t> input, std::span<std::uint8_t> output, bool last) noexcept;

  // How the parse on several threads went so far (zeros when it did not run).
  SegmentCounts segmentCounts() const { return parse_ ? parse_->counts() : SegmentCounts{}; }

 private:
  enum class Phase { header, body, done };

  // Room for the longest coded block.
  static constexpr std::size_t kPendingSize = kMaxBlockBytes + BitWriter::kSlack;

  std::size_t drain(std::span<std::uint8_t> output);
  bool drained() const { return coded_.empty() && trailer_.empty(); }
  BitWriter pendingWriter();
  void holdPending(BitWriter& out);
  void store(std::span<const std::uint8_t> input, std::span<std::uint8_t> output, bool last,
             Step& step);
  bool parse(std::span<const std::uint8_t> input, bool last, Step& step);
  void codeParsedBlock(bool final_block);
  bool joinCodedBlock(bool wait);
  bool handOver(const Block& block);
  void finish();

  int level_;
  unsigned threads_;
  // Blocks go to other threads only once more data than this was taken.
  std::uint64_t coders_from_;
  std::uint64_t taken_ = 0;
  // Started at the first block that is not the final one; null before, and
  // when coding stays on this thread.
  std::unique_ptr<BlockPipeline> pipeline_;
  // The parse has ended; its final block waits for the blocks in flight.
  bool ending_ = false;
  // The data's checksum, to which the stored blocks or the parse add what
  // they take.
  Adler32 checksum_;
  // Level 0 writes stored blocks; levels 1-9 parse.  One of the two is set.
  std::unique_ptr<StoredBlocks> stored_;
  std::unique_ptr<BlockParse> parse_;
  Phase phase_ = Phase::header;
  // The bytes not yet handed out, in order: coded bytes in the pending area,
  // and the checksum.
  std::unique_ptr<std::uint8_t[]> pending_;
  std::span<const std::uint8_t> coded_;
  std::array<std::uint8_t, kZlibTrailerSize> trailer_bytes_{};
  std::span<const std::uint8_t> trailer_;
  // The bits of a byte not yet whole, where the next block starts.
  BitTail tail_;
};

}  // namespace qorlib::deflate

#endif  // QORLIB_DEFLATE_DEFLATER_H_
