// A file over bytes in memory, for the targets that read containers the way
// the tool reads files.
#ifndef TORVA_FUZZ_MEMORY_FILE_H_
#define TORVA_FUZZ_MEMORY_FILE_H_

#include <cstdio>

#include "fuzz_target.h"
#include "qorlib/io/file.h"
#include "qorlib/testing/bytes.h"

namespace torva_fuzz {

// A File that reads `bytes` from their start; they must outlive it.
inline qorlib::io::File memoryFile(qorlib::testing::Bytes& bytes) {
  // fmemopen wants a writable buffer even for reading.
  std::FILE* stream = ::fmemopen(bytes.data(), bytes.size(), "rb");
  FUZZ_CHECK(stream != nullptr);
  return qorlib::io::File(stream, "fuzz input");
}

}  // namespace torva_fuzz

#endif  // TORVA_FUZZ_MEMORY_FILE_H_
