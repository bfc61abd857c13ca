/*
 * Fills one Settings from the arguments, then hands it to the per-file driver.
 */
#include "torvatool/tool.h"

#include <utility>

#include "torvatool/driver.h"
#include "torvatool/options.h"

namespace torvatool {

int main(std::vector<std::string> args, const Console& console) {
  Settings settings;
  // Tests whether a status is present, not its value, so even 0 would end the run here.
  if (const auto status = runOptionStage(std::move(args), settings, console)) {
    return *status;
  }
  return processFiles(settings, console);
}

}  // namespace torvatool
