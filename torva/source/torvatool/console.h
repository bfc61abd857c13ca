// The streams the tool talks to, passed together wherever the tool writes.
#ifndef TORVATOOL_CONSOLE_H_
#define TORVATOOL_CONSOLE_H_

#include <cstdio>

namespace torvatool {

// Help text and produced bytes go to `out`; progress lines and messages to
// `err`.  Both are borrowed: the tool never closes them.
struct Console {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
};

}  // namespace torvatool

#endif  // TORVATOOL_CONSOLE_H_
