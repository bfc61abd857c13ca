// Level 0: the data in stored blocks of kMaxStored bytes, as zlib's
// compress2 cuts them.  A block is written once its extent is known: a full
// block with more data after it, or the rest of the data as the final block
// (so data that ends on a block boundary gets no empty block after it).
// Where the input at hand shows a block's extent, its bytes go straight from
// the input to the output; otherwise up to a block is gathered until it does.
#ifndef QORLIB_DEFLATE_STORED_BLOCKS_H_
#define QORLIB_DEFLATE_STORED_BLOCKS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "qorlib/deflate/bit_writer.h"
#include "qorlib/deflate/constants.h"
#include "qorlib/deflate/step.h"

namespace qorlib::deflate {

class StoredBlocks {
 public:
  StoredBlocks();

  // The memory it allocates: room to gather one block.
  static constexpr std::size_t heapBytes() { return kMaxStored; }

  // Takes from `input` and writes blocks into `output`, each from where
  // `step` says the run got to, as far as either allows, and counts what it
  // moved in `step`; `input_ends` says that no data follows `input`.  True
  // once the final block is written.  Starts on a byte boundary and leaves
  // the output on one.
  bool run(std::span<const std::uint8_t> input, std::span<std::uint8_t> output, bool input_ends,
           Step& step);

 private:
  void startBlock(std::size_t length, bool last);

  std::unique_ptr<std::uint8_t[]> gathered_;
  std::size_t gathered_size_ = 0;
  std::size_t gathered_sent_ = 0;
  // A stored block's head: three bits padded to a byte, then the length and
  // its complement, two bytes each.
  static constexpr std::size_t kHeadSize = 5;

  // The head of the block being written, its bytes not yet sent, and
  // whether it is the final one.
  std::array<std::uint8_t, kHeadSize + BitWriter::kSlack> head_bytes_{};
  std::span<const std::uint8_t> head_;
  std::size_t left_ = 0;
  bool last_ = false;
  bool done_ = false;
};

}  // namespace qorlib::deflate

#endif  // QORLIB_DEFLATE_STORED_BLOCKS_H_
