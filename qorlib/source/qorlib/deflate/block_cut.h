// How the whole parse cuts its symbols into blocks, and which of them may be
// stored: the rules of the parse on one thread, which the join of the parse
// on several threads follows too.
#ifndef QORLIB_DEFLATE_BLOCK_CUT_H_
#define QORLIB_DEFLATE_BLOCK_CUT_H_

#include <cstddef>
#include <cstdint>

#include "qorlib/deflate/constants.h"

namespace qorlib::deflate {

enum class BlockEnd {
  open,   // more symbols join the block
  cut,    // the block ends here; more follow
  final,  // the final block ends here
};

// Where a block stands that holds `symbols` symbols, `data_done` saying
// that no symbol follows them.  A block is cut once it holds
// kSymbolsPerBlock symbols, and the final block at the end of the data.  The
// byte that waited at the end of the data (`waiting_byte_last`, the lazy
// levels) joins the final block even when it fills it; a block filled by any
// other symbol is cut, and an empty final block follows it.
constexpr BlockEnd blockEndAfter(std::size_t symbols, bool data_done, bool waiting_byte_last) {
  if (data_done && (symbols < kSymbolsPerBlock || waiting_byte_last)) {
    return BlockEnd::final;
  }
  return symbols == kSymbolsPerBlock ? BlockEnd::cut : BlockEnd::open;
}

// Whether a block whose data starts at data position `start` may be stored
// when it is cut while the window's offset 0 holds the data at `origin`: a
// slide drops the bytes before the origin, and only a block whose bytes are
// all still at hand is weighed as a stored one.
constexpr bool storable(std::uint64_t start, std::uint64_t origin) {
  return start >= origin;
}

}  // namespace qorlib::deflate

#endif  // QORLIB_DEFLATE_BLOCK_CUT_H_
