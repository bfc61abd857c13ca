#include "qorlib/deflate/segment_parser.h"

#include <algorithm>
#include <new>
#include <system_error>

#include "qorlib/deflate/block_cut.h"
#include "qorlib/internal/contract.h"

namespace qorlib::deflate {

namespace {

// Joins in a row that needed the segment parsed again, after which the
// parses do not guess any more: runs and periods that the parses take in
// steps of different phases never meet.
constexpr std::size_t kReparsesBeforeContinuing = 2;

}  // namespace

SegmentParser::SegmentParser(int level, unsigned threads, const Segmenting& segmenting,
                             Adler32& checksum)
    : level_(level),
      threads_(std::max(threads, 2u)),
      size_(segmentingAt(level, segmenting).size),
      runup_(segmentingAt(level, segmenting).runup),
      checksum_(checksum),
      single_(level, checksum) {
  QORLIB_EXPECTS(isLevel(level) && levelConfig(level).parse != Parse::stored);
}

SegmentParser::~SegmentParser() = default;

Parser::Stop SegmentParser::run(std::span<const std::uint8_t>& input, bool input_ends) {
  switch (mode_) {
    case Mode::gathering:
      return gather(input, input_ends);
    case Mode::single:
      return runSingle(input, input_ends);
    case Mode::parallel:
      break;
  }
  return runParallel(input, input_ends);
}

Block SegmentParser::block() const {
  if (mode_ == Mode::single) {
    return single_.block();
  }
  return Block{block_symbols_, block_raw_, block_last_};
}

void SegmentParser::blockTaken() {
  if (mode_ == Mode::single) {
    single_.blockTaken();
    return;
  }
  block_.clear();
  block_symbols_ = {};
  block_start_ = position_;
  block_ready_ = false;
}

// ---- Until the data proves longer than a segment ---------------------------------

// The data gathered becomes the first job's.
Parser::Stop SegmentParser::gather(std::span<const std::uint8_t>& input, bool input_ends) {
  const std::uint64_t threshold = geometry(0).want;
  // All the data at once, too short to share out: the one-thread parse
  // takes it where it lies.
  if (gathered_.empty() && input_ends && input.size() < threshold) {
    mode_ = Mode::single;
    return runSingle(input, input_ends);
  }
  bool room = true;
  try {
    // Room for a whole job's data: growing it would copy it again.
    gathered_.reserve(jobSpan());
    const std::size_t n = std::min<std::size_t>(input.size(), threshold - gathered_.size());
    gathered_.insert(gathered_.end(), input.begin(),
                     input.begin() + static_cast<std::ptrdiff_t>(n));
    input = input.subspan(n);
  } catch (const std::bad_alloc&) {
    room = false;
  }
  if (room && gathered_.size() >= threshold && startParallel()) {
    mode_ = Mode::parallel;
    return runParallel(input, input_ends);
  }
  if (!room || gathered_.size() >= threshold || (input_ends && input.empty())) {
    mode_ = Mode::single;
    replay_ = gathered_;
    return runSingle(input, input_ends);
  }
  return Parser::Stop::need_input;
}

// The one-thread parse takes the data gathered first, then the input.
Parser::Stop SegmentParser::runSingle(std::span<const std::uint8_t>& input, bool input_ends) {
  if (!replay_.empty()) {
    const Parser::Stop stop = single_.run(replay_, input_ends && input.empty());
    if (stop != Parser::Stop::need_input) {
      return stop;
    }
  }
  return single_.run(input, input_ends);
}

// Takes all the memory the parallel parse needs, and its threads; false
// (with nothing kept) where either cannot be had.
bool SegmentParser::startParallel() {
  const std::size_t span = jobSpan();
  try {
    block_.reserve(kSymbolsPerBlock);
    if (!isLazy(level_)) {
      recent_.reserve(kRecentSymbols);
    }
    // One job more than in flight: the bridge, which keeps no data, and
    // whose symbols end within a match past its span.
    for (std::size_t i = 0; i <= threads_ + kSpareJobs; ++i) {
      const bool bridge = i == threads_ + kSpareJobs;
      const std::size_t room = bridge ? bridgeRoom(level_, span) : span + 1;
      auto job = std::make_unique<Job>(level_);
      job->record.symbols.reserve(room);
      if (isLazy(level_)) {
        job->record.head.reserve(checkpointsOf({size_, runup_}));
        job->record.tail.reserve(checkpointsOf({size_, runup_}));
      } else {
        job->record.tail.reserve(1);
      }
      job->record.slides.reserve(room / kWindowSize + 2);
      job->task.history.reserve(kHistoryRanges);
      if (bridge) {
        bridge_ = std::move(job);
      } else {
        // The first job's data is what was gathered, in its room.
        if (i != 0) {
          job->data.reserve(span);
        }
        jobs_.push_back(std::move(job));
      }
    }
    if constexpr (kShadowParse) {
      shadow_ = std::make_unique<ShadowParse>(level_);
      shadow_->take(gathered_);
    }
    ring_ = std::make_unique<WorkerRing>(threads_, jobs_.size(), [this](std::size_t slot) {
      Job& job = *jobs_[slot];
      parseSegment(job.task, job.parser, job.record);
      job.own_sum = Adler32{};
      job.own_sum.update(job.own);
    });
  } catch (const std::system_error&) {
    dropParallel();
    return false;
  } catch (const std::bad_alloc&) {
    dropParallel();
    return false;
  }
  jobs_[0]->data.swap(gathered_);
  taken_end_ = jobs_[0]->data.size();
  data_placed_ = true;
  return true;
}

void SegmentParser::dropParallel() {
  jobs_.clear();
  bridge_.reset();
  shadow_.reset();
}

SegmentParser::Job& SegmentParser::waitFor(std::uint64_t k) {
  ring_->wait(k);
  return jobOf(k);
}

// ---- Jobs ------------------------------------------------------------------------

SegmentParser::Geometry SegmentParser::geometry(std::uint64_t job) const {
  const std::uint64_t segment_start = job * size_;
  const std::uint64_t start = job == 0 || segment_start <= runup_ ? 0 : segment_start - runup_;
  const std::uint64_t from = MatchFinder::originAt(start);
  // Past the segment: room for its last steps, and a full buffer at least.
  const std::uint64_t want =
      std::max<std::uint64_t>(segment_start + size_ + kSegmentTailRoom, from + kBufferSize);
  return {start, from, want};
}

std::size_t SegmentParser::jobSpan() const {
  return jobSpanOf({size_, runup_});
}

// The join frees jobs as it goes; the data taken next starts them.  Rather
// than wait for a job, more data starts one more where it can.
Parser::Stop SegmentParser::runParallel(std::span<const std::uint8_t>& input, bool input_ends) {
  for (;;) {
    take(input, input_ends);
    // More data starts one more job: a free one, or the next one once the
    // parses no longer guess.
    const bool more_input_helps = input.empty() && !data_ended_ &&
                                  (continuing_ ? taken_end_ < geometry(launched()).want
                                               : launched() < current_ + jobs_.size());
    if (!leave_ && !joinCurrent(!more_input_helps)) {
      QORLIB_EXPECTS(input.empty() && !data_ended_);
      return Parser::Stop::need_input;
    }
    if (gatherBlock()) {
      return block_last_ ? Parser::Stop::end : Parser::Stop::block;
    }
  }
}

// Takes input straight into the next job's data, as far as that job needs
// it, starting jobs while there are free ones.  Input waits while the next
// job's slot is in use.
void SegmentParser::take(std::span<const std::uint8_t>& input, bool input_ends) {
  for (;;) {
    launchReady();
    if (input.empty() || last_launched_ || !hasSlot(launched())) {
      break;
    }
    const std::uint64_t want = geometry(launched()).want;
    if (taken_end_ >= want) {
      break;  // the join starts the next job once the parses no longer guess
    }
    std::vector<std::uint8_t>& data = nextData();
    const std::size_t n = std::min<std::size_t>(input.size(), want - taken_end_);
    data.insert(data.end(), input.begin(), input.begin() + static_cast<std::ptrdiff_t>(n));
    if (shadow_) {
      shadow_->take(input.first(n));
    }
    input = input.subspan(n);
    taken_end_ += n;
  }
  if (input_ends && input.empty() && !data_ended_) {
    data_ended_ = true;
    if (shadow_) {
      shadow_->dataEnds();
    }
    launchReady();
  }
}

// Once the parses no longer guess, each job is started by the join.
void SegmentParser::launchReady() {
  while (!continuing_ && !last_launched_ && hasSlot(launched())) {
    if (taken_end_ >= geometry(launched()).want) {
      launch(launched(), false);
    } else if (data_ended_) {
      launch(launched(), true);
    } else {
      break;
    }
  }
}

void SegmentParser::launch(std::uint64_t k, bool last, const SegmentRecord* after) {
  Job& job = jobOf(k);
  const Geometry g = geometry(k);
  const std::uint64_t segment_start = k * size_;
  const std::uint64_t segment_end = segment_start + size_;
  const std::uint64_t data_end = last ? taken_end_ : g.want;
  QORLIB_EXPECTS(k == launched() && nextData().size() == data_end - g.data_from);
  SegmentTask& task = job.task;
  task.level = level_;
  task.data = job.data;
  task.data_from = g.data_from;
  task.data_ends = last;
  task.start = g.start;
  task.state = ParseState{};
  task.history.clear();
  if (g.start > g.data_from) {
    task.history.emplace_back(g.data_from, g.start);
  }
  task.stop = last ? UINT64_MAX : segment_end;
  task.head_end = k == 0 ? 0 : segment_start + kMaxMatch;
  task.tail_from = last ? UINT64_MAX : geometry(k + 1).start;
  // The last job parses to the end of the data, past its segment if need be.
  job.own = task.data.subspan(segment_start - g.data_from,
                              (last ? data_end : segment_end) - segment_start);
  if (after != nullptr) {
    startAfter(*after, task);
    ++continued_;
  }
  ring_->submit();
  last_launched_ = last;
  data_placed_ = false;
}

// The data of the next job to start, holding what was taken so far from its
// window's origin on.  What it shares with the job before is copied from
// that job's data once, when it is first needed: the job before is not
// retired until the join has left it, which needs this job's record.
std::vector<std::uint8_t>& SegmentParser::nextData() {
  const std::uint64_t k = launched();
  std::vector<std::uint8_t>& data = jobOf(k).data;
  if (!data_placed_) {
    QORLIB_EXPECTS(k > 0 && hasSlot(k));
    const SegmentTask& before = jobOf(k - 1).task;
    QORLIB_EXPECTS(before.data_from + before.data.size() == taken_end_);
    data.assign(
        before.data.begin() + static_cast<std::ptrdiff_t>(geometry(k).data_from - before.data_from),
        before.data.end());
    data_placed_ = true;
  }
  return data;
}

// ---- The join --------------------------------------------------------------------

// Gathers the current record's joined symbols into the block; true once
// the block is cut, false once the record is done and the next one entered.
bool SegmentParser::gatherBlock() {
  const SegmentRecord& record = reading().record;
  const std::size_t n = std::min<std::size_t>(kSymbolsPerBlock - block_symbols_.size(),
                                              leave_->before_symbols - cursor_);
  const std::span<const Symbol> part(record.symbols.data() + cursor_, n);
  // A block within one record is lent from it; one that spans two is copied.
  if (block_symbols_.empty() && n == kSymbolsPerBlock) {
    block_symbols_ = part;
  } else {
    block_.insert(block_.end(), part.begin(), part.end());
    block_symbols_ = block_;
  }
  for (const Symbol s : part) {
    position_ += symbolBytes(s);
  }
  cursor_ += n;
  const bool record_done = cursor_ == leave_->before_symbols;
  const bool data_done = record_done && record.reaches_data_end;
  switch (blockEndAfter(block_symbols_.size(), data_done, record.ended_with_waiting_byte)) {
    case BlockEnd::final:
      cut(true);
      return true;
    case BlockEnd::cut:
      cut(false);
      return true;
    case BlockEnd::open:
      break;
  }
  if (record_done) {
    enterNext();
  }
  return false;
}

// Finds where the whole parse leaves the current record; false when a job
// it needs is not started yet, or not done and `may_wait` is false.
bool SegmentParser::joinCurrent(bool may_wait) {
  // The last job is joined to nothing; any other to the next one.
  const bool last = last_launched_ && launched() == current_ + 1;
  if (continuing_ && !last && launched() == current_ + 1) {
    return continueCurrent(may_wait);
  }
  if (launched() <= current_ + (last ? 0 : 1)) {
    return false;
  }
  if (!may_wait && !(isDone(current_) && (last || isDone(current_ + 1)))) {
    return false;
  }
  const SegmentRecord& record = waitFor(current_).record;
  if (last) {
    QORLIB_EXPECTS(record.reaches_data_end);
    leave_ = Meeting{record.end, record.symbols.size(), 0};
    return true;
  }
  Job& next = waitFor(current_ + 1);
  leave_ = findMeeting(level_, record, entered_at_, cursor_, next.record);
  if (leave_) {
    joinSucceeded();
  } else {
    bridgeOrReparse(record, next);
    leave_ = Meeting{record.end, record.symbols.size(), 0};
  }
  return true;
}

// Once the parses no longer guess: starts the next job where the current
// record stops, in the whole parse's state, while the join takes the
// current record; false when that needs more data or waiting and
// `may_wait` is false.
bool SegmentParser::continueCurrent(bool may_wait) {
  if (!may_wait && !isDone(current_)) {
    return false;
  }
  const SegmentRecord& record = waitFor(current_).record;
  const bool more = taken_end_ >= geometry(current_ + 1).want;
  if (!more && !data_ended_) {
    return false;
  }
  launch(current_ + 1, !more, &record);
  leave_ = Meeting{record.end, record.symbols.size(), 0};
  if (++continued_in_row_ >= continue_for_) {
    continuing_ = false;
    reparses_in_row_ = 0;
    continued_in_row_ = 0;
    continue_for_ *= 2;
  }
  return true;
}

// Sets `task` to start where `before` stopped, in the whole parse's state:
// the positions it entered into the chains are those of the joined symbols
// (at the lazy levels all of them).
void SegmentParser::startAfter(const SegmentRecord& before, SegmentTask& task) {
  const std::uint64_t end = before.end;
  const std::uint64_t origin = MatchFinder::originAt(end);
  task.start = end;
  task.state = before.end_state;
  task.head_end = 0;
  task.history.clear();
  if (isLazy(level_)) {
    task.history.emplace_back(origin, end);
  } else {
    const std::uint64_t from =
        std::max<std::uint64_t>(origin, end > kWindowSize ? end - kWindowSize : 0);
    enteredPositions(level_, recent_, recent_from_, from, position_, task.history);
    // The walk through `before` may start at its recorded tail step, near
    // its end, when no symbol before that step reaches `from`.
    std::size_t index = cursor_;
    std::uint64_t at = position_;
    if (!before.tail.empty() && before.tail.front().position >= position_ &&
        before.tail.front().position <= from) {
      index = before.tail.front().symbols;
      at = before.tail.front().position;
    }
    enteredPositions(level_, std::span<const Symbol>(before.symbols).subspan(index), at, from, end,
                     task.history);
  }
}

// The whole parse goes on from where `before` stopped as a bridge into the
// next segment's parse; where it meets that parse, the join goes through the
// bridge, else the next segment is parsed again.
void SegmentParser::bridgeOrReparse(const SegmentRecord& before, Job& next) {
  Job& bridge = *bridge_;
  bridge.task = next.task;
  startAfter(before, bridge.task);
  bridge.task.stop = std::min<std::uint64_t>(next.task.stop, before.end + bridgeSpanAt(level_));
  parseSegment(bridge.task, bridge.parser, bridge.record);
  const bool whole = bridge.record.reaches_data_end || bridge.record.end >= next.task.stop;
  if (!whole) {
    bridge_leave_ = findMeetingBySymbols(level_, bridge.record, next.record);
    if (bridge_leave_) {
      bridge_pending_ = true;
      ++bridged_;
      joinSucceeded();
      return;
    }
    startAfter(before, next.task);
    parseSegment(next.task, next.parser, next.record);
  } else {
    // Copied into the room the job's record keeps, which the bridge's lacks.
    next.record = bridge.record;
  }
  ++reparsed_;
  continuing_ = continuing_ || ++reparses_in_row_ >= kReparsesBeforeContinuing;
}

void SegmentParser::joinSucceeded() {
  reparses_in_row_ = 0;
  continue_for_ = kFirstContinuedStretch;
}

// The record the join enters at the meeting, if its parse is over.
const SegmentRecord* SegmentParser::enteredRecord() {
  if (bridge_pending_) {
    return &bridge_->record;
  }
  const std::uint64_t next = current_ + 1;
  return next < launched() && isDone(next) ? &jobOf(next).record : nullptr;
}

void SegmentParser::enterNext() {
  // A slide logged as the record had made exactly its last joined symbol
  // may come from a step before the meeting (a lazy step that made no
  // symbol), which the next record, having made a symbol there, logged
  // before its entry: it is taken here.  One that came at or after the
  // meeting is the next record's too; origins only grow, so taking it
  // twice changes nothing.
  applySlides(leave_->before_symbols + 1);
  checkMeeting(enteredRecord());
  remember(std::span<const Symbol>(reading().record.symbols)
               .subspan(entry_cursor_, leave_->before_symbols - entry_cursor_),
           leave_->position);
  entered_at_ = leave_->position;
  cursor_ = leave_->after_symbols;
  leave_.reset();
  if (bridge_pending_) {
    bridge_pending_ = false;
    in_bridge_ = true;
    leave_ = bridge_leave_;
  } else {
    in_bridge_ = false;
    takeSum();
    ++current_;
    ring_->retire();
  }
  // The record entered may still be in the making (once the parses no
  // longer guess): its slides are looked at once it is waited for.
  slide_cursor_.reset();
  entry_cursor_ = cursor_;
}

// Takes in the current record's slides made before it had `below` symbols.
void SegmentParser::applySlides(std::size_t below) {
  const std::vector<Slide>& slides = reading().record.slides;
  if (!slide_cursor_) {
    slide_cursor_ = static_cast<std::size_t>(
        std::find_if(slides.begin(), slides.end(),
                     [this](const Slide& s) { return s.symbols >= entry_cursor_; }) -
        slides.begin());
  }
  std::size_t& i = *slide_cursor_;
  for (; i < slides.size() && slides[i].symbols < below; ++i) {
    origin_ = std::max(origin_, slides[i].origin);
  }
}

// Cuts the block.  A non-final block is cut right after its last symbol,
// before any later slide; the final one after the last.
void SegmentParser::cut(bool last) {
  applySlides(last ? SIZE_MAX : cursor_);
  if (last) {
    takeSum();
  }
  checkJoinedOrigin();
  block_raw_.reset();
  if (storable(block_start_, origin_)) {
    const SegmentTask& task = reading().task;
    QORLIB_EXPECTS(block_start_ >= task.data_from &&
                   position_ - task.data_from <= task.data.size());
    block_raw_ = task.data.subspan(block_start_ - task.data_from, position_ - block_start_);
  }
  block_last_ = last;
  block_ready_ = true;
  if (shadow_) {
    shadow_->check(block());
  }
}

// Whether the data known reaches a full buffer past the whole parse's
// window at a step at `position`, which then slid as MatchFinder::originAt says: its
// origin is at most a window and a lookahead behind the step.
bool SegmentParser::originKnownAt(std::uint64_t position) const {
  return taken_end_ >= position + kWindowSize + kMinLookahead;
}

// The joined slides put the window where the whole parse has it at a cut:
// past the origin of its last step, which started within a match of the
// position joined.  Cheap, so checked at every cut in every build.
void SegmentParser::checkJoinedOrigin() const {
  if (position_ >= kMaxMatch && originKnownAt(position_)) {
    QORLIB_EXPECTS(origin_ >= MatchFinder::originAt(position_ - kMaxMatch));
  }
  QORLIB_EXPECTS(origin_ <= position_ && block_start_ <= position_);
}

// At a meeting the joined symbols reach the step where the parses meet (or
// the byte before it, which waits), and the whole parse's window is where
// MatchFinder::originAt puts it for that step: the slides before the step are those the
// record left logged up to its last joined symbol, or those the record
// `entered` logged as it entered, which the next cut takes in.  Checked in
// every build where the record entered is done.
void SegmentParser::checkMeeting(const SegmentRecord* entered) const {
  const std::uint64_t at = leave_->position;
  QORLIB_EXPECTS(position_ <= at && at - position_ <= 1);
  if (entered == nullptr || !originKnownAt(at)) {
    return;
  }
  std::uint64_t origin = origin_;
  for (const Slide& s : entered->slides) {
    if (s.symbols == leave_->after_symbols) {
      origin = std::max(origin, s.origin);
    }
  }
  QORLIB_EXPECTS(origin >= MatchFinder::originAt(at));
}

// Takes in the checksum of the current job's segment, once the join leaves
// it: the segments follow each other, as the jobs do.
void SegmentParser::takeSum() {
  const Job& job = jobOf(current_);
  checksum_.append(job.own_sum, job.own.size());
}

// Greedy levels: keeps the last of the symbols `joined` from the record left,
// which end at `end`, after those kept before.
void SegmentParser::remember(std::span<const Symbol> joined, std::uint64_t end) {
  if (isLazy(level_)) {
    return;
  }
  joined = joined.last(std::min(joined.size(), kRecentSymbols));
  const std::size_t keep = std::min(recent_.size(), kRecentSymbols - joined.size());
  recent_.erase(recent_.begin(), recent_.end() - static_cast<std::ptrdiff_t>(keep));
  recent_.insert(recent_.end(), joined.begin(), joined.end());
  std::uint64_t bytes = 0;
  for (const Symbol s : recent_) {
    bytes += symbolBytes(s);
  }
  recent_from_ = end - bytes;
}

}  // namespace qorlib::deflate
