#include "torvatool/result_sink.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "qorlib/buffer.h"

namespace torvatool {
namespace {

using qorlib::ByteBuffer;

class HeldResult final : public ResultSink {
 public:
  explicit HeldResult(qorlib::io::File out) : out_(std::move(out)) {}

  void append(std::span<const std::uint8_t> bytes) override {
    if (size_ + bytes.size() > held_.size()) {
      // Doubling keeps the copies few; realloc grows large blocks in place.
      held_.resize(std::max(size_ + bytes.size(), 2 * held_.size()));
    }
    std::copy(bytes.begin(), bytes.end(), held_.data() + size_);
    size_ += bytes.size();
  }

  void overwrite(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    std::copy(bytes.begin(), bytes.end(), held_.data() + offset);
  }

  void complete() override { out_.rawWrite(held_.span().first(size_)); }

 private:
  qorlib::io::File out_;
  ByteBuffer held_;
  std::size_t size_ = 0;
};

class FileResult final : public ResultSink {
 public:
  explicit FileResult(std::unique_ptr<platform::OutputFile> output) : output_(std::move(output)) {}

  void append(std::span<const std::uint8_t> bytes) override {
    if (error_number_ == 0) {
      const std::size_t wrote = output_->append(bytes);
      written_ += wrote;
      if (wrote < bytes.size()) {
        error_number_ = output_->errorNumber();
      }
    }
    size_ += bytes.size();
  }

  void overwrite(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    if (error_number_ == 0 && output_->writeAt(offset, bytes) < bytes.size()) {
      error_number_ = output_->errorNumber();
    }
  }

  void complete() override {
    if (error_number_ != 0) {
      throw qorlib::io::IOError("Wrote " + std::to_string(written_) + " instead of " +
                                    std::to_string(size_) + " objects of type void to file `" +
                                    output_->name() + "'",
                                error_number_);
    }
    output_->commit();
  }

 private:
  std::unique_ptr<platform::OutputFile> output_;
  std::uint64_t written_ = 0;  // bytes that reached the file, in order
  std::uint64_t size_ = 0;     // bytes of the result so far
  int error_number_ = 0;
};

}  // namespace

std::unique_ptr<ResultSink> holdFor(qorlib::io::File out) {
  return std::make_unique<HeldResult>(std::move(out));
}

std::unique_ptr<ResultSink> writeInto(std::unique_ptr<platform::OutputFile> output) {
  return std::make_unique<FileResult>(std::move(output));
}

}  // namespace torvatool
