/*
 * Drives one zlib or raw deflate stream through a sequence of phases that can pause when input or
 * room runs out and go on in the next run. Each round of a run first hands out data the window
 * still holds, then decodes more, into the output itself or into the window. Rounds repeat until
 * input or room is used up or the stream reaches a phase it cannot leave. The phase, bit reader,
 * window and block decoder persist between runs in one State.
 */
#include "qorlib/inflate/inflater.h"

#include "qorlib/inflate/bit_reader.h"
#include "qorlib/inflate/block_decoder.h"
#include "qorlib/inflate/window.h"
#include "qorlib/inflate/zlib_wrapper.h"
#include "qorlib/internal/contract.h"

namespace qorlib::inflate {

namespace {

// No step leaves end, failed or need_dict, so later runs report the same status again.
enum class Phase { header, dictionary_id, blocks, trailer, end, failed, need_dict };

// Output room from which the data is decoded straight into the output rather
// than into the window and copied out: keeping the history then costs less
// than the copy, and the careful steps at the output's end are a small part.
constexpr std::size_t kDirectRoom = Window::kHistory;

}  // namespace

struct Inflater::State {
  // Raw data has no header and starts at its blocks; 0 and positive values read a header first.
  explicit State(int bits) : window_bits(bits), phase(bits < 0 ? Phase::blocks : Phase::header) {}

  // Runs the phases until the input runs out, the window's limit comes, or
  // the stream ends or fails.
  Progress advance();
  Progress readHeader();
  Progress readDictionaryId();
  Progress decodeBlocks();
  Progress readTrailer();
  Progress failed() {
    phase = Phase::failed;
    return Progress::failed;
  }

  // The sign picks the format: negative is raw, 0 or more is zlib-wrapped.
  int window_bits;
  Phase phase;
  std::uint32_t stated_checksum = 0;
  BitReader in;
  Window window;
  BlockDecoder blocks;
};

Progress Inflater::State::advance() {
  for (;;) {
    Progress progress = Progress::finished;
    switch (phase) {
      case Phase::header:
        progress = readHeader();
        break;
      case Phase::dictionary_id:
        progress = readDictionaryId();
        break;
      case Phase::blocks:
        progress = decodeBlocks();
        break;
      case Phase::trailer:
        progress = readTrailer();
        break;
      case Phase::end:
      case Phase::need_dict:
        return Progress::finished;
      case Phase::failed:
        return Progress::failed;
    }
    // A finished step has already set the next phase, so the loop goes on; a starved or full one
    // leaves the phase alone and is entered again later.
    if (progress != Progress::finished) {
      return progress;
    }
  }
}

// Both bytes are in before either is judged.
Progress Inflater::State::readHeader() {
  if (!in.need(16)) {
    return Progress::starved;
  }
  const auto cmf = static_cast<std::uint8_t>(in.take(8));
  const auto flg = static_cast<std::uint8_t>(in.take(8));
  switch (judgeHeader(cmf, flg, window_bits)) {
    case HeaderVerdict::ok:
      phase = Phase::blocks;
      break;
    case HeaderVerdict::needs_dictionary:
      phase = Phase::dictionary_id;
      break;
    case HeaderVerdict::bad:
      return failed();
  }
  return Progress::finished;
}

// The dictionary's id is read before the stream asks for it.
Progress Inflater::State::readDictionaryId() {
  if (!in.need(32)) {
    return Progress::starved;
  }
  // The id's value is not kept: the caller learns only that a dictionary is wanted.
  in.drop(32);
  phase = Phase::need_dict;
  return Progress::finished;
}

Progress Inflater::State::decodeBlocks() {
  const Progress progress = blocks.decode(in, window);
  if (progress == Progress::failed) {
    return failed();
  }
  if (progress == Progress::finished) {
    // The trailer starts on a byte boundary, so leftover bits of the last block's final byte go
    // first.
    in.alignToByte();
    phase = window_bits < 0 ? Phase::end : Phase::trailer;
  }
  return progress;
}

Progress Inflater::State::readTrailer() {
  if (!in.need(32)) {
    return Progress::starved;
  }
  // Stored before it is judged, so that statedChecksum has it even when summing is off and the
  // comparison is skipped.
  stated_checksum = trailerChecksum(in.take(32));
  if (window.summing() && stated_checksum != window.checksum()) {
    return failed();
  }
  phase = Phase::end;
  return Progress::finished;
}

Inflater::Inflater(int window_bits) {
  QORLIB_EXPECTS(supportsWindowBits(window_bits));
  state_ = std::make_unique<State>(window_bits);
}

Inflater::~Inflater() = default;

bool Inflater::supportsWindowBits(int window_bits) {
  // Negative for raw deflate data, as zlib takes it.
  const int bits = window_bits < 0 ? -window_bits : window_bits;
  // For example, -15 becomes 15 and passes, while 0 passes by its own test.
  return window_bits == 0 || (bits >= kSmallestWindowBits && bits <= kLargestWindowBits);
}

void Inflater::setDictionary(std::span<const std::uint8_t> data) {
  QORLIB_EXPECTS(state_->window_bits < 0);
  state_->window.preset(data);
}

void Inflater::leaveChecksum() {
  QORLIB_EXPECTS(state_->window_bits >= 0);
  state_->window.stopSumming();
}

std::uint32_t Inflater::statedChecksum() const {
  return state_->stated_checksum;
}

void Inflater::prime(unsigned count, std::uint32_t value) {
  QORLIB_EXPECTS(state_->window_bits < 0 && count <= 16);
  state_->in.prime(count, value);
}

Step Inflater::run(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
  State& s = *state_;
  s.in.attach(input);
  std::size_t produced = 0;
  for (;;) {
    // Held data goes out before the phase is looked at, so end or failure is reported only after
    // the data decoded ahead of it.
    produced += s.window.deliver(output.subspan(produced));
    const std::size_t room = output.size() - produced;
    if (s.window.pending() != 0) {
      return {s.in.taken(), produced, Status::more};
    }
    switch (s.phase) {
      case Phase::end:
        return {s.in.taken(), produced, Status::end};
      case Phase::failed:
        return {s.in.taken(), produced, Status::data_error};
      case Phase::need_dict:
        return {s.in.taken(), produced, Status::need_dict};
      default:
        break;
    }
    // With a 32 KiB history, 40000 bytes of room are decoded into directly, while 100 go through
    // the window.
    const bool direct = room >= kDirectRoom;
    if (direct) {
      s.window.writeInto(output.subspan(produced));
    } else {
      // A room of 0 still lets the phases advance, so a header or trailer can be read without
      // output space.
      s.window.limitTo(room);
    }
    const Progress progress = s.advance();
    if (direct) {
      // The output belongs to the caller, so the history that later matches copy from must be kept
      // before this run returns.
      produced += s.window.keepHistory();
    }
    // Full with room left goes round again to deliver and decode more; starved, or full with no
    // room, ends the run.
    if (progress == Progress::starved || (progress == Progress::full && room == 0)) {
      produced += s.window.deliver(output.subspan(produced));
      return {s.in.taken(), produced, Status::more};
    }
  }
}

}  // namespace qorlib::inflate
