// File: a shared handle to an open C stdio byte stream, and IOError, the
// error of a failed stream operation.
//
// Copies of a File share one stream and a count of the handles that use it;
// releasing the last copy closes the stream.  close() closes it at once for
// every copy and detaches the closing copy.  Handles made by borrow() (the
// process's standard streams) never close their stream when released.
//
// A File never opens a path itself: the program opens streams and hands them
// over.  Reads and writes move bytes unchanged, whatever mode the stream was
// opened in: on a system whose streams translate text (Windows), a handle
// puts the stream it takes or borrows into binary mode for good.
#ifndef QORLIB_IO_FILE_H_
#define QORLIB_IO_FILE_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "qorlib/error.h"

namespace qorlib::io {

// A failure the C library reports.  Kind name "qorlib.io.IOError".  Its
// message is `text`, " (", the C library's text for `error_number`, ")".
class IOError : public Error {
 public:
  IOError(std::string_view text, int error_number, SourcePlace place = SourcePlace::current());
  std::string_view kind() const noexcept override;
  int errorNumber() const noexcept { return error_number_; }

 private:
  int error_number_;
};

// The text of a failed write: "Wrote N instead of M objects of type void
// to file `NAME'", for `written` of `size` bytes.  Whoever reports such a
// failure builds its IOError with this text, so that it records its own
// place.
std::string writeFailureText(std::uint64_t written, std::uint64_t size, std::string_view name);

class File {
 public:
  // A handle that holds no stream.
  File() noexcept = default;
  // Takes ownership of `stream`, opened under `name` (the name as the user
  // gave it; it appears in error messages).
  File(std::FILE* stream, std::string name);
  // A handle on a stream that this handle and its copies never close, such
  // as stdout or stderr; its name is empty.
  static File borrow(std::FILE* stream);

  bool isOpen() const noexcept;
  const std::string& name() const noexcept { return name_; }
  std::FILE* stream() const noexcept;

  // Size of the stream in bytes: the end position, found by seeking to the
  // end and back.  When the current position cannot be taken, returns
  // 2^64 - 1.  Throws IOError when a seek or the end position fails.
  std::uint64_t size() const;

  // Reads up to buffer.size() bytes from the current position and returns
  // the filled front part of `buffer` (empty at end of file, which is no
  // error).  Throws Error("rawRead must take a non-empty buffer") for an
  // empty buffer, and IOError (empty text) when the stream reports an error.
  std::span<std::uint8_t> rawRead(std::span<std::uint8_t> buffer) const;

  // Writes all of `data`.  Throws IOError "Wrote N instead of M objects of
  // type void to file `NAME'" when fewer bytes were written.  An empty
  // `data` writes nothing.
  void rawWrite(std::span<const std::uint8_t> data) const;

  // Closes the stream for every copy and detaches this handle.  Throws
  // IOError "Could not close file `NAME'" when the C library's close fails.
  // Closing a handle that holds no stream does nothing.
  void close();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::string name_;
};

}  // namespace qorlib::io

#endif  // QORLIB_IO_FILE_H_
