// The parse of levels 1-9 on several threads, giving exactly the blocks of
// the parse on one thread (Parser).
//
// Words used here and in segment_record.h:
// - whole parse: the one-thread parse of all the data, whose symbols and
//   blocks this parse must give exactly.
// - segment: the stretch of data a job is for (Segmenting::size bytes; job
//   k's starts at k times that).
// - run-up: the stretch before its segment where a job's parse starts from
//   a guessed state, so as to fall in with the whole parse by the segment.
// - record: what one parse made (SegmentRecord): its symbols, its state at
//   steps near its start (head) and near its stop (tail), and its slides.
// - meeting: a step where the whole parse, followed through one record,
//   and the next record's parse stand in the same place and state: from
//   there on the next record's symbols are the whole parse's (Meeting).
// - join: the walk that takes the whole parse's symbols record by record,
//   leaving each at its meeting with the next (`leave_`), and cuts them
//   into blocks; `reading()` is the record it walks.
// - bridge: where two records do not meet, the whole parse run on from the
//   first record's stop for a stretch; if it meets the next record, the
//   join goes through the bridge's record.
// - parsed again: where not even a bridge meets, the next segment is parsed
//   afresh from the whole parse's state at the stop.
// - continuing: after several segments parsed again in a row, each job
//   starts where the record before stopped, in the whole parse's state, and
//   needs no meeting; after a stretch of that the parses guess again.
// - origin, slide: the data position at the window's offset 0, which a
//   slide moves up by a window (MatchFinder::originAt).
//
// The data is cut into segments.  A worker parses each segment apart,
// starting a run-up before it (see segment_record.h); the parse of the
// segment before, known by then to be the whole parse, is followed until it
// meets the worker's parse, and the worker's symbols from there on.  Where
// they do not meet, the whole parse goes on from its state for a stretch (a
// bridge), and if it meets the worker's parse there, the worker's symbols
// follow; if not, the segment is parsed again from the whole parse's state.
// After a few such joins in a row (runs and periods, which the parses take
// in steps of different phases, never meet) each segment's parse starts
// where the one before stopped, while the join takes the one before; after
// a stretch of such segments the parses guess again, since the data may
// have changed, the stretch doubling while the guesses keep failing.
//
// The joined symbols are cut into blocks by the whole parse's rules
// (block_cut.h); whether a block's start is still in the whole parse's
// window when it is cut follows from the slides the joined parses recorded.
//
// Data that ends within the first segment, and a start where the threads
// or their memory cannot be had, go through the one-thread parse instead.
#ifndef QORLIB_DEFLATE_SEGMENT_PARSER_H_
#define QORLIB_DEFLATE_SEGMENT_PARSER_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "qorlib/deflate/block_coder.h"
#include "qorlib/deflate/block_parse.h"
#include "qorlib/deflate/parser.h"
#include "qorlib/deflate/segment_record.h"
#include "qorlib/deflate/shadow_parse.h"
#include "qorlib/deflate/worker_ring.h"
#include "qorlib/deflate/zlib_wrapper.h"

namespace qorlib::deflate {

// How the data is cut for the parse on several threads.  Zero takes the
// level's default.
struct Segmenting {
  std::size_t size = 0;   // bytes of a segment; at least kMinSegment
  std::size_t runup = 0;  // how far before its segment a worker starts; at most kMaxRunupSegments
};

// Run-ups by default: the lazy parses meet within a few hundred bytes; the
// greedy ones must agree over a whole window first (segment_record.h).
inline constexpr std::size_t kLazyRunup = std::size_t{8} * 1024;
inline constexpr std::size_t kGreedyRunup = std::size_t{256} * 1024;
// Run-ups past the segments before would parse them all again and again.
inline constexpr std::size_t kMaxRunupSegments = 4;

inline constexpr std::size_t kMinSegment = 1024;
inline constexpr std::size_t kDefaultSegment = std::size_t{1} << 20;
// The greedy levels' parses need a long run-up to meet; longer segments
// spread its cost over more data.
inline constexpr std::size_t kDefaultGreedySegment = std::size_t{2} << 20;

// The bytes of a segment that `segmenting` gives, where zero means
// kDefaultSegment; the parse on several threads itself takes
// kDefaultGreedySegment for zero at levels 1-3.
constexpr std::size_t segmentSize(const Segmenting& segmenting) {
  return segmenting.size == 0 ? kDefaultSegment
                              : (segmenting.size < kMinSegment ? kMinSegment : segmenting.size);
}

// The segments and run-ups the parse at `level` takes for `segmenting`.
// The lazy parses meet within a few hundred bytes; the greedy ones need a
// long run-up, so their segments are longer too.
constexpr Segmenting segmentingAt(int level, Segmenting s) {
  const bool lazy = isLazy(level);
  if (s.runup == 0) {
    s.runup = lazy ? kLazyRunup : kGreedyRunup;
  }
  if (s.size == 0 && !lazy) {
    s.size = kDefaultGreedySegment;
  }
  s.size = segmentSize(s);
  s.runup = std::min(s.runup, kMaxRunupSegments * s.size);
  return s;
}

// Whether the parse at `level` goes on several threads: at levels 1 and 2
// the parse is so quick that the run-ups and the join cost more than a
// second thread gains (measured on two cores).
constexpr bool parsesInSegments(int level) {
  return level >= 3;
}

class SegmentParser final : public BlockParse {
 public:
  // Jobs beyond one per thread: the record being joined and the next one.
  static constexpr std::size_t kSpareJobs = 2;

  // Parses at `level` (1-9) on `threads` threads (at least 2), summing the
  // data into `checksum` (borrowed).  Allocates little until the data
  // proves longer than a segment; then all its memory at once, reserved for
  // the worst case (a symbol for each byte): bytesFor says how much.
  SegmentParser(int level, unsigned threads, const Segmenting& segmenting, Adler32& checksum);

  // The memory the parse on `threads` threads takes at most: threads +
  // kSpareJobs jobs, the bridge, the join's own and the threads.
  static constexpr std::size_t bytesFor(int level, unsigned threads, const Segmenting& segmenting) {
    const Segmenting s = segmentingAt(level, segmenting);
    const bool lazy = isLazy(level);
    const std::size_t span = jobSpanOf(s);
    const std::size_t jobs = std::size_t{threads < 2 ? 2u : threads} + kSpareJobs;
    const std::size_t join = kSymbolsPerBlock * sizeof(Symbol) +
                             (lazy ? 0 : kRecentSymbols * sizeof(Symbol)) + sizeof(SegmentParser);
    return jobs * (jobBytes(lazy, s, span + 1) + span) +
           jobBytes(lazy, s, bridgeRoom(level, span)) + join +
           WorkerRing::bytesFor(threads < 2 ? 2u : threads);
  }
  ~SegmentParser();
  SegmentParser(const SegmentParser&) = delete;
  SegmentParser& operator=(const SegmentParser&) = delete;

  // On several threads each worker sums its own segment, off the calling
  // thread, and the join adds the sums to the checksum at each segment's
  // end.
  Parser::Stop run(std::span<const std::uint8_t>& input, bool input_ends) override;
  bool parallel() const override { return mode_ == Mode::parallel; }
  Block block() const override;
  void blockTaken() override;
  SegmentCounts counts() const override {
    return {static_cast<std::size_t>(launched()), bridged_, reparsed_, continued_};
  }

 private:
  enum class Mode { gathering, single, parallel };

  struct Job {
    explicit Job(int level) : parser(level) {}
    SegmentTask task;
    std::vector<std::uint8_t> data;
    Parser parser;
    SegmentRecord record;
    // The bytes of the job's own segment within its data, and their sum.
    std::span<const std::uint8_t> own;
    Adler32 own_sum;
  };

  // How far a bridge goes before the segment is parsed again: the greedy
  // parses need a long stretch to agree over a window.
  static constexpr std::size_t kLazyBridge = std::size_t{64} * 1024;
  static constexpr std::size_t kGreedyBridge = std::size_t{256} * 1024;
  // Greedy levels: the joined symbols kept always cover a full window.
  static constexpr std::size_t kRecentSymbols = std::size_t{kWindowSize} + kMaxMatch;
  // The positions a task enters before its first step, as ranges over at
  // most a window: a range ends only where a match longer than the level's
  // insertion limit leaves positions out, so ranges start at least that
  // limit apart, and the stretch's two ends may each cut one short.
  static constexpr std::size_t kHistoryRanges = kWindowSize / leastInsertLimit() + 2;

  static constexpr std::size_t bridgeSpanAt(int level) {
    return isLazy(level) ? kLazyBridge : kGreedyBridge;
  }
  // The symbols a bridge keeps room for: it ends within a match past its span.
  static constexpr std::size_t bridgeRoom(int level, std::size_t job_span) {
    return std::min(job_span + 1, bridgeSpanAt(level) + kMaxMatch + 2);
  }
  // A job's data: from its window's origin, up to a buffer before its start,
  // to what it needs past its segment.
  static constexpr std::size_t jobSpanOf(const Segmenting& s) {
    return s.size + s.runup + kBufferSize + kSegmentTailRoom;
  }
  // Lazy levels: the steps a record's head and its tail each keep.
  static constexpr std::size_t checkpointsOf(const Segmenting& s) {
    return s.runup + kMaxMatch + 1;
  }
  // A job's memory without its data, with room for `symbols` symbols.
  static constexpr std::size_t jobBytes(bool lazy, const Segmenting& s, std::size_t symbols) {
    return sizeof(Job) + Parser::heapBytes() + symbols * sizeof(Symbol) +
           (lazy ? 2 * checkpointsOf(s) : 1) * sizeof(Checkpoint) +
           (symbols / kWindowSize + 2) * sizeof(Slide) +
           kHistoryRanges * sizeof(std::pair<std::uint64_t, std::uint64_t>);
  }

  // Segments continued before the parses guess again, as the data may have
  // changed; each stretch that ends in failed joins again doubles the next.
  static constexpr std::size_t kFirstContinuedStretch = 4;

  struct Geometry {
    std::uint64_t start;  // where the worker starts
    std::uint64_t data_from;
    std::uint64_t want;  // the data the job needs when it is not the last one
  };

  Parser::Stop gather(std::span<const std::uint8_t>& input, bool input_ends);
  Parser::Stop runSingle(std::span<const std::uint8_t>& input, bool input_ends);
  Parser::Stop runParallel(std::span<const std::uint8_t>& input, bool input_ends);
  bool startParallel();
  void dropParallel();

  Geometry geometry(std::uint64_t job) const;
  std::size_t jobSpan() const;
  bool hasSlot(std::uint64_t k) const { return k < current_ + jobs_.size(); }
  std::vector<std::uint8_t>& nextData();
  void take(std::span<const std::uint8_t>& input, bool input_ends);
  void launchReady();
  void launch(std::uint64_t k, bool last, const SegmentRecord* after = nullptr);
  Job& jobOf(std::uint64_t k) { return *jobs_[k % jobs_.size()]; }
  std::uint64_t launched() const { return ring_ ? ring_->submitted() : 0; }
  bool isDone(std::uint64_t k) { return ring_->done(k); }
  Job& waitFor(std::uint64_t k);

  bool gatherBlock();
  bool joinCurrent(bool may_wait);
  bool continueCurrent(bool may_wait);
  void startAfter(const SegmentRecord& before, SegmentTask& task);
  void bridgeOrReparse(const SegmentRecord& before, Job& next);
  const Job& reading() { return in_bridge_ ? *bridge_ : jobOf(current_); }
  void joinSucceeded();
  void enterNext();
  void applySlides(std::size_t below);
  void cut(bool last);
  bool originKnownAt(std::uint64_t position) const;
  void checkJoinedOrigin() const;
  const SegmentRecord* enteredRecord();
  void checkMeeting(const SegmentRecord* entered) const;
  void takeSum();
  void remember(std::span<const Symbol> joined, std::uint64_t end);

  int level_;
  unsigned threads_;
  std::size_t size_;
  std::size_t runup_;
  Adler32& checksum_;
  // The one-thread parse, for the data and starts named at the top.
  OneThreadParse single_;
  Mode mode_ = Mode::gathering;
  std::span<const std::uint8_t> replay_;

  // The data gathered until it proves longer than a segment; then the
  // first job's.
  std::vector<std::uint8_t> gathered_;
  // The data position up to which input was taken, into the next job's
  // data once jobs run; whether that job's data holds what it shares with
  // the job before.
  std::uint64_t taken_end_ = 0;
  bool data_placed_ = false;
  bool data_ended_ = false;

  std::vector<std::unique_ptr<Job>> jobs_;  // job k in the ring's slot for it
  std::unique_ptr<Job> bridge_;             // its data is the next job's
  // Where kShadowParse: the one-thread parse every cut is compared with.
  std::unique_ptr<ShadowParse> shadow_;
  // Declared after the jobs, which its threads use until it stops.  Job k
  // is retired once the join has left it (current_ is past it).
  std::unique_ptr<WorkerRing> ring_;
  bool last_launched_ = false;

  // The join: the job whose record the whole parse follows, from symbol
  // cursor_ (the step at entered_at_) up to use_end_ (known once the next
  // record is joined), then from next_from_ of the next record.
  std::uint64_t current_ = 0;
  std::size_t cursor_ = 0;
  std::uint64_t entered_at_ = 0;
  std::optional<Meeting> leave_;
  // The join goes through the bridge after the current record (pending),
  // or is in it; it leaves the bridge for the next record at bridge_leave_.
  bool bridge_pending_ = false;
  bool in_bridge_ = false;
  std::optional<Meeting> bridge_leave_;
  // The next slide of the record read to take in (none yet found), and the
  // symbol at which the join entered that record.
  std::optional<std::size_t> slide_cursor_ = 0;
  std::size_t entry_cursor_ = 0;
  std::uint64_t origin_ = 0;    // the whole parse's window origin at the last cut
  std::uint64_t position_ = 0;  // the data position after the symbols joined

  std::vector<Symbol> block_;  // the block's symbols where they span two records
  std::span<const Symbol> block_symbols_;
  std::uint64_t block_start_ = 0;
  std::optional<std::span<const std::uint8_t>> block_raw_;
  bool block_last_ = false;
  bool block_ready_ = false;

  // Greedy levels: at least a window of the symbols joined before the record
  // read, which tell which positions a parse again from the whole parse's
  // state enters.  Kept as the join leaves each record, rather than symbol
  // by symbol.
  std::vector<Symbol> recent_;
  std::uint64_t recent_from_ = 0;

  std::size_t bridged_ = 0;
  std::size_t reparsed_ = 0;
  std::size_t continued_ = 0;
  // The parses stopped guessing after too many joins failed in a row, for
  // continue_for_ segments.
  std::size_t reparses_in_row_ = 0;
  bool continuing_ = false;
  std::size_t continued_in_row_ = 0;
  std::size_t continue_for_ = kFirstContinuedStretch;
};

}  // namespace qorlib::deflate

#endif  // QORLIB_DEFLATE_SEGMENT_PARSER_H_
