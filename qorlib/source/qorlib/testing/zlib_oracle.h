// For tests: whether the zlib at hand is the oracle that the exactness tests
// prove the library's deflate engine against, zlib 1.2.13 (Debian 12's).
// Another zlib (zlib-ng's compatible build, or a zlib whose parse changed)
// writes other streams that are just as valid: compared with those, the
// engine's bytes would fail every exactness test at once and prove nothing.
// So the oracle is probed once, and every comparison with it ends its test
// process as skipped, with one message, when the probe finds another zlib.
#ifndef QORLIB_TESTING_ZLIB_ORACLE_H_
#define QORLIB_TESTING_ZLIB_ORACLE_H_

#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "qorlib/internal/torva_layout.h"
#include "qorlib/testing/bytes.h"

namespace qorlib::testing {

// 96 KiB of five letters in a pseudo-random order: every position has many
// earlier matches, so which one a level takes shows in the stream, and
// there are symbols for several blocks, so where blocks end shows too.
inline Bytes oracleProbe() {
  Bytes probe = noise(98304, 23);
  for (std::uint8_t& byte : probe) {
    byte = static_cast<std::uint8_t>('a' + byte % 5);
  }
  return probe;
}

// What zlib 1.2.13's compress2 writes for the probe, at a level of each of
// its parses (fast, lazy, lazy at its longest chains): the stream's length
// and its CRC-32.
struct OracleStream {
  int level;
  std::size_t length;
  std::uint32_t crc;
};
inline constexpr std::array<OracleStream, 3> kOracleStreams{{
    {1, 36805, 0xB17D2076},
    {6, 33785, 0x14F98E92},
    {9, 33689, 0xA52518FB},
}};

// Empty when the zlib at hand writes the oracle's streams; otherwise the
// one message that says which zlib this is and how it parts from 1.2.13.
// The probe runs once a process.
inline const std::string& foreignOracle() {
  static const std::string message = [] {
    const Bytes probe = oracleProbe();
    for (const OracleStream& expected : kOracleStreams) {
      auto length = static_cast<uLongf>(internal::compressDestinationSize(probe.size()));
      Bytes stream(length);
      const int ret = compress2(stream.data(), &length, probe.data(),
                                static_cast<uLong>(probe.size()), expected.level);
      const auto crc =
          static_cast<std::uint32_t>(crc32(0, stream.data(), static_cast<uInt>(length)));
      if (ret != Z_OK || length != expected.length || crc != expected.crc) {
        std::ostringstream parting;
        parting << "zlib " << zlibVersion() << " writes other bytes than zlib 1.2.13 (at level "
                << expected.level << ", " << length << " bytes with CRC-32 " << std::hex
                << std::uppercase << crc << " where 1.2.13 writes " << std::dec << expected.length
                << " with " << std::hex << expected.crc
                << "): the exactness tests prove the engine against zlib 1.2.13 alone and are "
                   "skipped with this zlib";
        return parting.str();
      }
    }
    return std::string();
  }();
  return message;
}

// Ends the test process as skipped (status TORVA_SKIPPED_STATUS, which the
// build tells CTest) with foreignOracle()'s message, unless the zlib at hand
// is the oracle.
inline void requireTheOracle() {
  if (const std::string& message = foreignOracle(); !message.empty()) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    // No exit handlers: other threads of the test may still run.
    std::_Exit(TORVA_SKIPPED_STATUS);
  }
}

}  // namespace qorlib::testing

#endif  // QORLIB_TESTING_ZLIB_ORACLE_H_
