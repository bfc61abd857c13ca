// Puts a C stream into binary mode, so that it moves bytes unchanged.  One
// file for each system: binary_mode_posix.cpp, binary_mode_windows.cpp.
#ifndef QORLIB_INTERNAL_BINARY_MODE_H_
#define QORLIB_INTERNAL_BINARY_MODE_H_

#include <cstdio>

namespace qorlib::internal {

// From now on `stream` (not null) reads and writes bytes unchanged, whatever
// mode it was opened in.  Never fails: a stream that cannot change keeps its
// mode.
void makeBinary(std::FILE* stream) noexcept;

}  // namespace qorlib::internal

#endif  // QORLIB_INTERNAL_BINARY_MODE_H_
