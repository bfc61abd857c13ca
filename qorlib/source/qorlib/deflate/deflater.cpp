#include "qorlib/deflate/deflater.h"

#include <algorithm>
#include <cstring>

#include "qorlib/internal/contract.h"

namespace qorlib::deflate {

namespace {

constexpr std::size_t kPendingSize = kMaxBlockBytes + kZlibTrailerSize + BitWriter::kSlack;

int checkedLevel(int level) {
  QORLIB_EXPECTS(level >= 0 && level <= 9);
  return level;
}

}  // namespace

Deflater::Deflater(int level)
    : level_(checkedLevel(level)), parser_(level), pending_(new std::uint8_t[kPendingSize]) {}

std::size_t Deflater::drain(std::span<std::uint8_t> output) {
  const std::size_t n = std::min(output.size(), pending_end_ - pending_begin_);
  if (n != 0) {
    std::memcpy(output.data(), pending_.get() + pending_begin_, n);
  }
  pending_begin_ += n;
  return n;
}

// Codes the parser's block into the empty pending area, after the bits the
// block before left; the final block is followed by the checksum.
void Deflater::codeParsedBlock(bool final_block) {
  BitWriter out(std::span<std::uint8_t>(pending_.get(), kPendingSize), tail_);
  const Block block = parser_.block();
  if (parser_.stores()) {
    writeStoredBlock(*block.raw, block.last, out);
  } else {
    codeBlock(block, out);
  }
  out.flushWholeBytes();
  tail_ = out.tail();
  pending_begin_ = 0;
  pending_end_ = out.size();
  if (final_block) {
    const auto trailer = zlibTrailer(adler_.value());
    std::memcpy(pending_.get() + pending_end_, trailer.data(), trailer.size());
    pending_end_ += trailer.size();
  }
}

Step Deflater::run(std::span<const std::uint8_t> input, std::span<std::uint8_t> output, bool last) {
  Step step;
  for (;;) {
    step.produced += drain(output.subspan(step.produced));
    if (pending_begin_ != pending_end_) {
      return step;
    }
    if (phase_ == Phase::done) {
      step.done = true;
      return step;
    }
    if (phase_ == Phase::header) {
      const auto header = zlibHeader(level_);
      std::memcpy(pending_.get(), header.data(), header.size());
      pending_begin_ = 0;
      pending_end_ = header.size();
      phase_ = Phase::body;
      continue;
    }
    std::span<const std::uint8_t> rest = input.subspan(step.consumed);
    const Parser::Stop stop = parser_.run(rest, last);
    const std::size_t taken = input.size() - step.consumed - rest.size();
    adler_.update(input.subspan(step.consumed, taken));
    step.consumed += taken;
    switch (stop) {
      case Parser::Stop::need_input:
        return step;
      case Parser::Stop::block:
        codeParsedBlock(false);
        parser_.blockTaken();
        break;
      case Parser::Stop::end:
        codeParsedBlock(true);
        phase_ = Phase::done;
        break;
    }
  }
}

}  // namespace qorlib::deflate
