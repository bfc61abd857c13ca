/*
 * Writes errors as lines of text, following the chain of a qorlib error or taking one foreign
 * exception. Both entry points write the kind first and leave the rest of the line to
 * putPlaceAndMessage, which keeps the two layouts the same. The text reaches the stream through
 * put, piece by piece.
 */
#include "torvatool/report.h"

#include <cxxabi.h>

#include <cstdlib>
#include <new>
#include <string_view>
#include <typeinfo>

namespace torvatool {
namespace {

void put(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

// Writes a C++ qualified name with "." in place of each "::".
void putDotted(std::FILE* stream, std::string_view name) {
  // "std::length_error" writes "std" and ".", then leaves "length_error" for the put after the
  // loop. A name without "::" goes straight there.
  for (std::size_t at = name.find("::"); at != std::string_view::npos; at = name.find("::")) {
    put(stream, name.substr(0, at));
    put(stream, ".");
    name.remove_prefix(at + 2);
  }
  put(stream, name);
}

void putLine(std::FILE* stream, unsigned line) {
  // A 32-bit unsigned needs at most ten digits and the terminating null, so 16 bytes hold it.
  char digits[16];
  const int length = std::snprintf(digits, sizeof digits, "%u", line);
  put(stream, std::string_view(digits, static_cast<std::size_t>(length)));
}

void putPlaceAndMessage(std::FILE* stream, qorlib::SourcePlace place, std::string_view message) {
  put(stream, "@");
  put(stream, place.file);
  put(stream, "(");
  putLine(stream, place.line);
  put(stream, ")");
  if (!message.empty()) {
    put(stream, ": ");
    put(stream, message);
  }
  put(stream, "\n");
}

// The kind name of a foreign exception.  Out of memory is named without
// demangling, which itself needs memory.
void putForeignKind(std::FILE* stream, const std::exception& error) {
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) {
    put(stream, "std.bad_alloc");
    return;
  }
  const char* mangled = typeid(error).name();
  int status = 0;
  // The demangled name comes from malloc, hence the free below. On failure it is null, which free
  // accepts, and the mangled name is written instead.
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  putDotted(stream, status == 0 && demangled != nullptr ? demangled : mangled);
  std::free(demangled);
}

}  // namespace

void reportError(std::FILE* stream, const qorlib::Error& error) {
  for (const qorlib::Error* current = &error; current != nullptr; current = current->next()) {
    put(stream, current->kind());
    putPlaceAndMessage(stream, current->place(), current->message());
  }
}

void reportForeignError(std::FILE* stream, const std::exception& error,
                        qorlib::SourcePlace caught_at) {
  putForeignKind(stream, error);
  putPlaceAndMessage(stream, caught_at, error.what());
}

}  // namespace torvatool
