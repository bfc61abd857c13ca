// Level 0: the data in stored deflate blocks, written without zlib.
#ifndef QORLIB_INTERNAL_STORED_DEFLATER_H_
#define QORLIB_INTERNAL_STORED_DEFLATER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "qorlib/internal/compressor.h"

namespace qorlib::internal {

// The zlib stream that compress2 makes at level 0 when its destination has
// the container's size (n + ceil(n / 1024) + 12 bytes for n bytes of data).
// That room always holds every block whole, so zlib cuts the data into
// blocks of the largest stored length, 65535 bytes, and one last block with
// the rest: the last block is never empty, except for empty data, which gets
// one empty last block.  Deflate fed in pieces cuts differently (its blocks
// follow the output room it is given), which is why level 0 is written here.
class StoredDeflater final : public Compressor {
 public:
  StoredDeflater();
  Step run(std::span<const std::uint8_t> input, std::span<std::uint8_t> output, bool last) override;

  // The largest length a stored block can state.
  static constexpr std::size_t kMaxBlock = 65535;

 private:
  void takeInput(std::span<const std::uint8_t> input, Step& step);
  void sealBlock(bool final);
  void stage(std::span<const std::uint8_t> bytes);
  std::size_t sendPending(std::span<std::uint8_t> output);

  // Room for a block header, a whole block and the trailer.
  static constexpr std::size_t kPendingRoom = kMaxBlock + 16;

  // The bytes ready to go out (stream header, block header, block data,
  // trailer): `staged_` of them, of which `sent_` went out already.
  std::unique_ptr<std::uint8_t[]> pending_;
  std::size_t staged_ = 0;
  std::size_t sent_ = 0;
  // The data of the block being filled; the block is written once it is
  // known whether more data follows it.
  std::unique_ptr<std::uint8_t[]> block_;
  std::size_t block_size_ = 0;
  std::uint32_t adler_;
  bool sealed_final_ = false;
};

}  // namespace qorlib::internal

#endif  // QORLIB_INTERNAL_STORED_DEFLATER_H_
