// The entry point every fuzz target defines.  libFuzzer calls it with each
// input it tries; replay_main.cpp calls it with the files of a corpus.  It
// returns 0, and ends the process (through a failed check or a sanitizer)
// when the input breaks a rule.
#ifndef TORVA_FUZZ_FUZZ_TARGET_H_
#define TORVA_FUZZ_FUZZ_TARGET_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// Ends the process with a message when `condition` is false.  Not assert():
// the checks must hold in release builds too, where the corpus replays run.
#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (false)

#endif  // TORVA_FUZZ_FUZZ_TARGET_H_
