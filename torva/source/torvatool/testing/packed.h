// For tests: the container of some text, made by the library, to compare a
// run's output with or to feed it as input.
#ifndef TORVATOOL_TESTING_PACKED_H_
#define TORVATOOL_TESTING_PACKED_H_

#include <cstdint>
#include <span>
#include <string>

#include "qorlib/buffer.h"
#include "qorlib/torva/container.h"

namespace torvatool::testing {

inline std::string packed(const std::string& data, int level = 9) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data.data()),
                                            data.size());
  const qorlib::ByteBuffer container = qorlib::torva::compressTORVA(bytes, level);
  return {reinterpret_cast<const char*>(container.data()), container.size()};
}

}  // namespace torvatool::testing

#endif  // TORVATOOL_TESTING_PACKED_H_
