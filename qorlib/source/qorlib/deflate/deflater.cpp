#include "qorlib/deflate/deflater.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

#include "qorlib/internal/contract.h"

namespace qorlib::deflate {

namespace {

int checkedLevel(int level) {
  QORLIB_EXPECTS(isLevel(level));
  return level;
}

// Copies what fits of `from` to the front of `to`; returns the count and
// drops it from `from`.
std::size_t copyFront(std::span<const std::uint8_t>& from, std::span<std::uint8_t> to) {
  const std::size_t n = std::min(from.size(), to.size());
  if (n != 0) {
    std::memcpy(to.data(), from.data(), n);
  }
  from = from.subspan(n);
  return n;
}

}  // namespace

Deflater::Deflater(int level, unsigned threads, const Segmenting& segmenting, std::uint64_t length)
    : level_(checkedLevel(level)),
      threads_(usableThreads(level, threads, segmenting, length)),
      coders_from_(segmentSize(segmenting)),
      parser_(level),
      segments_(parsesInSegments(level) && threads_ > 1
                    ? std::make_unique<SegmentParser>(level, threads_, segmenting, parser_)
                    : nullptr),
      pending_(new std::uint8_t[kPendingSize]) {}

Deflater::~Deflater() = default;

unsigned Deflater::usableThreads(int level, unsigned threads, const Segmenting& segmenting,
                                 std::uint64_t length) {
  const std::uint64_t segment =
      parsesInSegments(level) ? segmentingAt(level, segmenting).size : segmentSize(segmenting);
  const std::uint64_t segments = length / segment + (length % segment != 0 ? 1 : 0);
  auto n =
      static_cast<unsigned>(std::max<std::uint64_t>(std::min<std::uint64_t>(threads, segments), 1));
  while (n > 1 && bytesFor(level, n, segmenting) > kThreadsBudget) {
    --n;
  }
  return n;
}

std::size_t Deflater::drain(std::span<std::uint8_t> output) {
  std::size_t n = copyFront(coded_, output);
  n += copyFront(stored_, output.subspan(n));
  n += copyFront(trailer_, output.subspan(n));
  return n;
}

// A writer into the pending area, after the bits the block before left.
BitWriter Deflater::pendingWriter() {
  return BitWriter(std::span<std::uint8_t>(pending_.get(), kPendingSize), tail_);
}

// Keeps what `out` wrote to be handed out, and the bits of a byte not yet
// whole for the next block.
void Deflater::holdPending(BitWriter& out) {
  out.flushWholeBytes();
  tail_ = out.tail();
  coded_ = std::span<const std::uint8_t>(pending_.get(), out.size());
}

// Codes the parser's block into the pending area, after the bits the block
// before left; the final block is followed by the checksum.
void Deflater::codeParsedBlock(bool final_block) {
  BitWriter out = pendingWriter();
  const Block block = parsedBlock();
  if (parser_.stores()) {
    writeStoredHead(block.raw->size(), block.last, out);
    stored_ = *block.raw;
  } else {
    codeBlock(block, out);
  }
  holdPending(out);
  if (final_block) {
    finish();
  }
}

// Joins the oldest block in flight into the pending area when its coding is
// over, or waiting for it if `wait`; true if it did.
bool Deflater::joinCodedBlock(bool wait) {
  if (!pipeline_ || pipeline_->empty() || !(wait || pipeline_->oldestReady())) {
    return false;
  }
  BitWriter out = pendingWriter();
  pipeline_->joinOldest(out);
  holdPending(out);
  return true;
}

// Hands a block that is not the final one to the other threads; false when
// it is to be coded here.  A full pipeline first gives up its oldest block.
bool Deflater::handOver(const Block& block) {
  if (threads_ <= 1 || parser_.stores() || taken_ <= coders_from_) {
    return false;
  }
  if (!pipeline_) {
    try {
      // Beside a parse on several threads the coding takes as many.
      const bool parallel_parse = segments_ && segments_->parallel();
      pipeline_ = std::make_unique<BlockPipeline>(parallel_parse ? threads_ : threads_ - 1);
    } catch (const std::system_error&) {
      threads_ = 1;
      return false;
    } catch (const std::bad_alloc&) {
      threads_ = 1;
      return false;
    }
  }
  if (pipeline_->full()) {
    joinCodedBlock(true);
  }
  pipeline_->submit(block);
  return true;
}

// Level 0 copies a block straight from the input to the output when nothing
// is gathered and the input shows the block's extent: more than a block
// follows, or the data ends within it.
bool Deflater::storesDirectly(std::span<const std::uint8_t> rest, bool last) const {
  return parser_.storesNothing() && !rest.empty() && (rest.size() > kMaxStored || last);
}

void Deflater::startDirectBlock(std::size_t available, bool last) {
  const std::size_t length = std::min<std::size_t>(available, kMaxStored);
  direct_left_ = length;
  direct_last_ = last && length == available;
  BitWriter out = pendingWriter();
  writeStoredHead(length, direct_last_, out);
  holdPending(out);
}

void Deflater::finish() {
  trailer_bytes_ = zlibTrailer((segments_ ? segments_->checksum() : adler_).value());
  trailer_ = trailer_bytes_;
  phase_ = Phase::done;
}

Step Deflater::run(std::span<const std::uint8_t> input, std::span<std::uint8_t> output,
                   bool last) noexcept {
  Step step;
  for (;;) {
    step.produced += drain(output.subspan(step.produced));
    if (!drained()) {
      return step;
    }
    if (phase_ == Phase::done) {
      step.done = true;
      return step;
    }
    if (phase_ == Phase::header) {
      const auto header = zlibHeader(level_);
      std::memcpy(pending_.get(), header.data(), header.size());
      coded_ = std::span<const std::uint8_t>(pending_.get(), header.size());
      phase_ = Phase::body;
      continue;
    }
    // Once the parse has ended, the blocks in flight are waited for.
    if (joinCodedBlock(ending_)) {
      continue;
    }
    if (ending_) {
      ending_ = false;
      codeParsedBlock(true);
      continue;
    }
    std::span<const std::uint8_t> rest = input.subspan(step.consumed);
    if (direct_left_ != 0) {
      const std::size_t n = std::min({direct_left_, rest.size(), output.size() - step.produced});
      if (n != 0) {
        std::memcpy(output.data() + step.produced, rest.data(), n);
      }
      adler_.update(rest.first(n));
      step.consumed += n;
      step.produced += n;
      direct_left_ -= n;
      if (direct_left_ != 0) {
        return step;
      }
      if (direct_last_) {
        finish();
      }
      continue;
    }
    if (storesDirectly(rest, last)) {
      startDirectBlock(rest.size(), last);
      continue;
    }
    const Parser::Stop stop = parse(rest, last);
    const std::size_t taken = input.size() - step.consumed - rest.size();
    if (!segments_) {
      adler_.update(input.subspan(step.consumed, taken));
    }
    step.consumed += taken;
    taken_ += taken;
    // No limit is set on the parse here: it stops for input, at a block or
    // at the end.
    QORLIB_EXPECTS(stop != Parser::Stop::limit);
    if (stop == Parser::Stop::need_input) {
      return step;
    }
    if (stop == Parser::Stop::block) {
      if (!handOver(parsedBlock())) {
        codeParsedBlock(false);
      }
      takeBlock();
    } else if (pipeline_ && !pipeline_->empty()) {
      // The final block waits until the blocks in flight are joined.
      ending_ = true;
    } else {
      codeParsedBlock(true);
    }
  }
}

}  // namespace qorlib::deflate
