// The one error hierarchy of qorlib and of the programs built on it.
//
// Every error carries a kind name (its type's fully qualified name with "."
// between the parts), a UTF-8 message that may be empty, the place in the
// source where the error object was built, and optionally a further error
// chained behind it.  Reports are rendered by the program, never here.
#ifndef QORLIB_ERROR_H_
#define QORLIB_ERROR_H_

#include <exception>
#include <memory>
#include <string>
#include <string_view>

namespace qorlib {

// A place in the source code.  `current()` used as a default argument records
// the caller's place; unlike std::source_location it builds with every
// compiler the project supports.
struct SourcePlace {
  std::string_view file;
  unsigned line = 0;

  static constexpr SourcePlace current(const char* file = __builtin_FILE(),
                                       unsigned line = __builtin_LINE()) noexcept {
    return SourcePlace{file, line};
  }
};

// The base error type, kind name "qorlib.Error".  Errors raised with nothing
// more than a message are of this type.
class Error : public std::exception {
 public:
  explicit Error(std::string message, SourcePlace place = SourcePlace::current());

  // The fully qualified name of the most derived type, e.g. "qorlib.Error".
  virtual std::string_view kind() const noexcept;

  const std::string& message() const noexcept { return message_; }
  const SourcePlace& place() const noexcept { return place_; }
  const char* what() const noexcept override { return message_.c_str(); }

  // The error chained behind this one, or nullptr.
  const Error* next() const noexcept { return next_.get(); }
  void setNext(std::shared_ptr<const Error> next) noexcept { next_ = std::move(next); }

 private:
  std::string message_;
  SourcePlace place_;
  std::shared_ptr<const Error> next_;
};

}  // namespace qorlib

#endif  // QORLIB_ERROR_H_
