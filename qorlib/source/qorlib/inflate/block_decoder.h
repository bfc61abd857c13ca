// The deflate blocks: stored, fixed and dynamic, decoded into the window.
// Every step can stop where the input ends, at any bit, and go on in the
// next run; the checks and their order are zlib 1.2.13's, so that a damaged
// stream fails at the bit where zlib's fails, and one cut short before that
// bit only runs out of input.
#ifndef QORLIB_INFLATE_BLOCK_DECODER_H_
#define QORLIB_INFLATE_BLOCK_DECODER_H_

#include <array>
#include <cstdint>
#include <optional>

#include "qorlib/deflate/constants.h"
#include "qorlib/inflate/bit_reader.h"
#include "qorlib/inflate/decode_table.h"
#include "qorlib/inflate/dynamic_header.h"
#include "qorlib/inflate/fast_loop.h"
#include "qorlib/inflate/window.h"

namespace qorlib::inflate {

// Why decoding stopped.
enum class Progress {
  starved,   // the input ran out
  full,      // the window's limit came before a step that writes
  finished,  // the last block ended
  failed,    // the data is damaged
};

class BlockDecoder {
 public:
  // `fast_form` is the fast loop's form; tests choose the portable one.
  explicit BlockDecoder(FastForm fast_form = bestFastForm());

  // Decodes from `in` into `out` until one of the reasons above.  After
  // `finished` or `failed` it returns the same again.
  Progress decode(BitReader& in, Window& out);

 private:
  enum class Mode {
    block_header,
    stored_lengths,
    stored_copy,
    table_sizes,
    code_length_lengths,
    code_lengths,
    symbol,
    length_extra,
    distance,
    distance_extra,
    match_copy,
    finished,
    failed,
  };

  // Each step returns why the run stops, or nothing when it set the next
  // mode and decoding goes on.
  using Stop = std::optional<Progress>;
  Stop blockHeader(BitReader& in);
  Stop storedLengths(BitReader& in);
  Stop storedCopy(BitReader& in, Window& out);
  Stop tableSizes(BitReader& in);
  Stop codeLengthLengths(BitReader& in);
  Stop codeLengths(BitReader& in);
  Stop buildCodes();
  Stop symbol(BitReader& in, Window& out);
  Stop lengthExtra(BitReader& in);
  Stop distance(BitReader& in);
  Stop distanceExtra(BitReader& in, Window& out);
  Stop matchCopy(Window& out);
  Stop fail();

  FastForm fast_form_;
  Mode mode_ = Mode::block_header;
  bool last_ = false;
  unsigned stored_left_ = 0;
  TableSizes sizes_;
  unsigned have_ = 0;
  unsigned length_ = 0;
  unsigned distance_ = 0;
  unsigned extra_ = 0;
  std::array<std::uint8_t, deflate::kCodeLengthCodes> code_length_lengths_{};
  std::array<std::uint8_t, deflate::kLitLenCodes + deflate::kDistanceCodes> lengths_{};
  DecodeTable code_length_table_;
  DecodeTable dynamic_lit_len_;
  DecodeTable dynamic_distance_;
  const DecodeTable* lit_len_ = nullptr;
  const DecodeTable* distance_table_ = nullptr;
};

}  // namespace qorlib::inflate

#endif  // QORLIB_INFLATE_BLOCK_DECODER_H_
