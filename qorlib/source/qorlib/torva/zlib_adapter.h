// zlib's one-call forms, made by the library's own engines: compression into
// a destination sized beforehand, and inflation into a buffer that grows by
// doubling.  Lengths follow the container's: unsigned 32-bit.
#ifndef QORLIB_TORVA_ZLIB_ADAPTER_H_
#define QORLIB_TORVA_ZLIB_ADAPTER_H_

#include <cstdint>
#include <span>
#include <string_view>

#include "qorlib/buffer.h"
#include "qorlib/error.h"

namespace qorlib::torva {

// A failure that zlib reports.  Kind name "qorlib.torva.ZlibError".  The
// message is chosen by zlib's result code: "stream end", "need dict",
// "errno", "stream error", "data error", "mem error", "buf error",
// "version error", or "unknown error" for any other code.  Every instance
// records the same place, this adapter's, and chains no other error.
class ZlibError : public Error {
 public:
  explicit ZlibError(int code);
  std::string_view kind() const noexcept override;
};

// Data that would pass 4294967295 bytes, the largest length a container can
// state.  Kind name "qorlib.torva.OutputTooLargeError", message
// "Uncompressed data exceeds 4294967295 bytes" when unpacking and
// "Compressed data exceeds 4294967295 bytes" when packing.  Deliberately not
// a TORVAException: the input may well be a container, and a ZlibError would
// blame zlib for a limit of the format.
class OutputTooLargeError : public Error {
 public:
  explicit OutputTooLargeError(std::string message, SourcePlace place = SourcePlace::current());
  std::string_view kind() const noexcept override;
};

// Compresses `data` into one complete zlib stream (15-bit window, default
// memory level and strategy) with the library's deflate engine: exactly the
// bytes of one call of zlib 1.2.13's compress2 into a destination of
// n + ceil(n / 1024) + 12 bytes for n input bytes.  `level` has zlib's
// meaning, 0 (store) to 9 (best).  Returns a new buffer the caller owns,
// exactly as long as the stream.  Throws OutputTooLargeError when the stream
// would pass 4294967295 bytes (possible for nearly 4 GiB of data that does
// not compress), ZlibError "stream error" for a level outside 0 to 9, Error
// for more than 4294967295 bytes of data, std::bad_alloc when memory runs
// out.
ByteBuffer zlibCompress(std::span<const std::uint8_t> data, int level);

// Inflates the zlib stream at the start of `data`; bytes after the end of
// the stream are ignored.  `size_hint` is the expected output length and
// only sizes the first output buffer (0: twice the input length plus one),
// and only up to 16 times the input length plus 1 MiB; a wrong hint still
// gives the complete data.  `window_bits` has the meaning zlib's
// inflateInit2 gives it, for the forms the library's inflater supports
// (15: zlib-wrapped streams with windows up to 32 KiB; 8-15, 0, and -8 to
// -15 for raw deflate data).  Returns a new buffer the caller owns.
// Each outcome is the one zlib's inflate reaches.
// Throws ZlibError for a failure: "buf error" for a stream that is
// cut short (or empty input), "data error" for corrupt data, a wrong header
// or a wrong Adler-32, "need dict" for a stream that needs a preset
// dictionary, "stream error" for other `window_bits` (gzip and automatic
// forms included).  Throws
// OutputTooLargeError when the output would pass 4294967295 bytes, and
// std::bad_alloc when memory runs out.
ByteBuffer zlibUncompress(std::span<const std::uint8_t> data, std::uint32_t size_hint,
                          int window_bits);

}  // namespace qorlib::torva

#endif  // QORLIB_TORVA_ZLIB_ADAPTER_H_
