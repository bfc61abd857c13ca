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
      stored_(level == 0 ? std::make_unique<StoredBlocks>() : nullptr),
      parse_(level == 0 ? nullptr : makeBlockParse(level, threads_, segmenting, checksum_)),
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
  const std::size_t n = copyFront(coded_, output);
  return n + copyFront(trailer_, output.subspan(n));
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

// Codes the parse's block into the pending area, after the bits the block
// before left; the final block is followed by the checksum.
void Deflater::codeParsedBlock(bool final_block) {
  BitWriter out = pendingWriter();
  codeBlock(parse_->block(), out);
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
  if (threads_ <= 1 || taken_ <= coders_from_) {
    return false;
  }
  if (!pipeline_) {
    try {
      // Beside a parse on several threads the coding takes as many.
      pipeline_ = std::make_unique<BlockPipeline>(parse_->parallel() ? threads_ : threads_ - 1);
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

void Deflater::finish() {
  trailer_bytes_ = zlibTrailer(checksum_.value());
  trailer_ = trailer_bytes_;
  phase_ = Phase::done;
}

// Level 0: the stored blocks go straight to the output.
void Deflater::store(std::span<const std::uint8_t> input, std::span<std::uint8_t> output, bool last,
                     Step& step) {
  const std::size_t from = step.consumed;
  const bool written = stored_->run(input, output, last, step);
  checksum_.update(input.subspan(from, step.consumed - from));
  if (written) {
    finish();
  }
}

// Levels 1-9: parses on to the next block and codes it or hands it over;
// false when the parse needs more input.
bool Deflater::parse(std::span<const std::uint8_t> input, bool last, Step& step) {
  std::span<const std::uint8_t> rest = input;
  const Parser::Stop stop = parse_->run(rest, last);
  const std::size_t taken = input.size() - rest.size();
  step.consumed += taken;
  taken_ += taken;
  QORLIB_EXPECTS(stop != Parser::Stop::limit);
  if (stop == Parser::Stop::need_input) {
    return false;
  }
  if (stop == Parser::Stop::block) {
    if (!handOver(parse_->block())) {
      codeParsedBlock(false);
    }
    parse_->blockTaken();
  } else if (pipeline_ && !pipeline_->empty()) {
    // The final block waits until the blocks in flight are joined.
    ending_ = true;
  } else {
    codeParsedBlock(true);
  }
  return true;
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
    if (stored_) {
      store(input, output, last, step);
      if (phase_ != Phase::done) {
        return step;
      }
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
    if (!parse(input.subspan(step.consumed), last, step)) {
      return step;
    }
  }
}

}  // namespace qorlib::deflate
