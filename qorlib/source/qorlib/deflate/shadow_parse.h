// The parse on one thread run beside the parse on several, where checks
// are wanted more than speed: every block the join cuts is compared with
// the one-thread parse's, symbol for symbol, with the bytes it may store.
// A difference is a fault of the join and ends the process.
//
// On in debug builds and under the sanitizers (the tsan and fuzz checks);
// off in release builds, which check only the join's cheap invariants.
#ifndef QORLIB_DEFLATE_SHADOW_PARSE_H_
#define QORLIB_DEFLATE_SHADOW_PARSE_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "qorlib/deflate/block_coder.h"
#include "qorlib/deflate/parser.h"

namespace qorlib::deflate {

#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kShadowParse = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kShadowParse = true;
#else
inline constexpr bool kShadowParse = false;
#endif
#else
inline constexpr bool kShadowParse = false;
#endif

class ShadowParse {
 public:
  explicit ShadowParse(int level) : parser_(level) {}

  // The data the parse on several threads took, in order, and its end.
  void take(std::span<const std::uint8_t> data);
  void dataEnds() { ends_ = true; }
  // The next block the join cut: compared once the one-thread parse has
  // the data it needs to cut its own.
  void check(const Block& block);

 private:
  struct Cut {
    std::vector<Symbol> symbols;
    std::optional<std::vector<std::uint8_t>> raw;
    bool last = false;
  };

  void compareWhatCan();

  Parser parser_;
  std::vector<std::uint8_t> pending_;  // taken, from offset_ on not yet parsed
  std::size_t offset_ = 0;
  bool ends_ = false;
  std::deque<Cut> cuts_;  // cut by the join, not yet by the shadow
};

}  // namespace qorlib::deflate

#endif  // QORLIB_DEFLATE_SHADOW_PARSE_H_
