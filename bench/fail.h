// How the benchmark's programs give up: a message under the program's name
// on standard error, and status 1, which bench/run reports.
#ifndef TORVA_BENCH_FAIL_H_
#define TORVA_BENCH_FAIL_H_

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

// program_invocation_short_name is glibc's: the benchmark runs on Linux only.
[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
  std::exit(1);
}

#endif  // TORVA_BENCH_FAIL_H_
