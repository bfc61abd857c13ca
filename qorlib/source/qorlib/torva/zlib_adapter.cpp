/*
 * Turns result codes into the adapter's error types and forwards one-call compression and
 * inflation to the internal engines, whose errors pass through unchanged.
 */
#include "qorlib/torva/zlib_adapter.h"

#include <string>
#include <utility>

#include "qorlib/internal/result_code.h"
#include "qorlib/internal/zlib_stream.h"

namespace qorlib::torva {

namespace {

std::string_view messageFor(int code) {
  using namespace internal::result_code;
  switch (code) {
    case kStreamEnd:
      return "stream end";
    case kNeedDict:
      return "need dict";
    case kErrno:
      return "errno";
    case kStreamError:
      return "stream error";
    case kDataError:
      return "data error";
    case kMemError:
      return "mem error";
    case kBufError:
      return "buf error";
    case kVersionError:
      return "version error";
    // Success has no case of its own, so code 0 gives this message too, as do 3 and -7.
    default:
      return "unknown error";
  }
}

}  // namespace

// The place is taken here, not through a default argument, so it is this line and not the throwing
// one.
ZlibError::ZlibError(int code) : Error(std::string(messageFor(code)), SourcePlace::current()) {}

std::string_view ZlibError::kind() const noexcept {
  return "qorlib.torva.ZlibError";
}

OutputTooLargeError::OutputTooLargeError(std::string message, SourcePlace place)
    : Error(std::move(message), place) {}

std::string_view OutputTooLargeError::kind() const noexcept {
  return "qorlib.torva.OutputTooLargeError";
}

ByteBuffer zlibCompress(std::span<const std::uint8_t> data, int level) {
  return internal::zlibCompressAfter(0, data, level);
}

ByteBuffer zlibUncompress(std::span<const std::uint8_t> data, std::uint32_t size_hint,
                          int window_bits) {
  // The 0 is how many zero bytes follow `data`: with none, a stream cut short fails with "buf
  // error".
  return internal::inflateAll({data, 0}, size_hint, window_bits);
}

}  // namespace qorlib::torva
