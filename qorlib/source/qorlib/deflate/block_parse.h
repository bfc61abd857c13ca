// The parse the deflater runs at levels 1-9, chosen once for a stream: on
// the calling thread (Parser), or in segments on several threads
// (SegmentParser).  Both cut exactly the same blocks, and each adds the data
// it takes to the stream's checksum.
#ifndef QORLIB_DEFLATE_BLOCK_PARSE_H_
#define QORLIB_DEFLATE_BLOCK_PARSE_H_

#include <cstddef>
#include <memory>
#include <span>

#include "qorlib/deflate/block_coder.h"
#include "qorlib/deflate/parser.h"
#include "qorlib/deflate/zlib_wrapper.h"

namespace qorlib::deflate {

struct Segmenting;

// How the parse on several threads went so far.
struct SegmentCounts {
  std::size_t segments = 0;   // parsed on other threads
  std::size_t bridged = 0;    // joined through a bridge
  std::size_t reparsed = 0;   // parsed again
  std::size_t continued = 0;  // started where the segment before stopped
};

class BlockParse {
 public:
  virtual ~BlockParse() = default;

  // Parses on, taking input from the front of `input` (which shrinks by
  // what was taken) and adding it to the checksum; `input_ends` says that
  // no data follows `input`.  Stops for more input only once all of `input`
  // is taken, and never at a limit.
  virtual Parser::Stop run(std::span<const std::uint8_t>& input, bool input_ends) = 0;
  // The block of the last block or end stop, valid until the next run; then
  // blockTaken.
  virtual Block block() const = 0;
  virtual void blockTaken() = 0;
  // Whether the parse runs on several threads (known once blocks come).
  virtual bool parallel() const = 0;
  virtual SegmentCounts counts() const = 0;
};

// The parse on the calling thread.
class OneThreadParse final : public BlockParse {
 public:
  // `level` is 1-9; sums into `checksum` (borrowed).
  OneThreadParse(int level, Adler32& checksum) : parser_(level), checksum_(checksum) {}

  // The memory it takes, whatever the data.
  static constexpr std::size_t bytes() { return sizeof(OneThreadParse) + Parser::heapBytes(); }

  Parser::Stop run(std::span<const std::uint8_t>& input, bool input_ends) override;
  Block block() const override { return parser_.block(); }
  void blockTaken() override { parser_.blockTaken(); }
  bool parallel() const override { return false; }
  SegmentCounts counts() const override { return {}; }

 private:
  Parser parser_;
  Adler32& checksum_;
};

// The parse at `level` (1-9) on up to `threads` threads: in segments where
// the level parses in segments and there are several, else on the calling
// thread.  Sums the data into `checksum` (borrowed).
std::unique_ptr<BlockParse> makeBlockParse(int level, unsigned threads,
                                           const Segmenting& segmenting, Adler32& checksum);

}  // namespace qorlib::deflate

#endif  // QORLIB_DEFLATE_BLOCK_PARSE_H_
