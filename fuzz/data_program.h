// A small program, read from fuzz input, that builds data of the shapes
// where compressors and decompressors part: long repeats, runs, periodic
// data, data that ends inside a repeat, and stretches of noise that only
// stored blocks keep.  Each step is one byte of code, some with a 16-bit
// operand: copy the next bytes as they are, repeat from a distance back,
// run one byte, or add noise.
#ifndef TORVA_FUZZ_DATA_PROGRAM_H_
#define TORVA_FUZZ_DATA_PROGRAM_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "byte_reader.h"
#include "qorlib/testing/bytes.h"

namespace torva_fuzz {

// Builds at most `max_size` bytes.
class Program {
 public:
  Program(std::span<const std::uint8_t> code, std::size_t max_size)
      : source_(code), code_(code), max_size_(max_size) {}

  qorlib::testing::Bytes build() {
    runOnce();
    return finish();
  }

  // Runs the code again and again, each round adding to the data of the
  // rounds before (its repeats reach back into them), until the data is
  // `max_size` bytes long or a round adds nothing: megabytes from a few
  // bytes of code.
  qorlib::testing::Bytes buildFull() {
    for (std::size_t before = max_size_; data_.size() < max_size_ && data_.size() != before;) {
      before = data_.size();
      code_ = ByteReader(source_);
      runOnce();
    }
    return finish();
  }

 private:
  void runOnce() {
    while (!code_.empty() && data_.size() < max_size_) {
      const unsigned op = code_.byte();
      switch (op % 4) {
        case 0:
          copyLiterals(op / 4 + 1);
          break;
        case 1:
          repeat(1 + code_.twoBytes(), 1 + code_.twoBytes());
          break;
        case 2:
          run(code_.byte(), 1 + code_.twoBytes());
          break;
        default:
          noise(op, 1 + code_.twoBytes());
          break;
      }
    }
  }
  qorlib::testing::Bytes finish() {
    data_.resize(std::min(data_.size(), max_size_));
    return std::move(data_);
  }
  void copyLiterals(std::size_t n) {
    const std::span<const std::uint8_t> literals = code_.take(n);
    data_.insert(data_.end(), literals.begin(), literals.end());
  }
  // Copies `length` bytes from `distance` back, overlapping as a match does:
  // a short distance gives periodic data.
  void repeat(std::size_t distance, std::size_t length) {
    if (data_.empty()) {
      return;
    }
    distance = std::min(distance, data_.size());
    for (std::size_t i = 0; i < length && data_.size() < max_size_; ++i) {
      data_.push_back(data_[data_.size() - distance]);
    }
  }
  void run(unsigned byte, std::size_t length) {
    data_.insert(data_.end(), std::min(length, max_size_ - data_.size()),
                 static_cast<std::uint8_t>(byte));
  }
  void noise(unsigned seed, std::size_t length) {
    const qorlib::testing::Bytes bytes =
        qorlib::testing::noise(std::min(length, max_size_ - data_.size()), seed);
    data_.insert(data_.end(), bytes.begin(), bytes.end());
  }

  std::span<const std::uint8_t> source_;
  ByteReader code_;
  std::size_t max_size_;
  qorlib::testing::Bytes data_;
};

}  // namespace torva_fuzz

#endif  // TORVA_FUZZ_DATA_PROGRAM_H_
