#include "qorlib/testing/zlib_oracle.h"

#include <gtest/gtest.h>

namespace qorlib::testing {
namespace {

// The one test that fails where the zlib at hand is not the oracle: the
// comparisons with it are skipped there, and this says why.
TEST(ZlibOracleTest, ZlibAtHandWritesZlib1213sBytes) {
  RecordProperty("zlib", zlibVersion());
  if (!foreignOracle().empty()) {
    ADD_FAILURE() << foreignOracle();
  }
}

}  // namespace
}  // namespace qorlib::testing
