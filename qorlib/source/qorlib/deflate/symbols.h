// The parse's output: one 32-bit symbol per literal or match.
#ifndef QORLIB_DEFLATE_SYMBOLS_H_
#define QORLIB_DEFLATE_SYMBOLS_H_

#include <cstdint>

namespace qorlib::deflate {

// Bits 0-7 hold the literal byte, or the match length less 3; bits 8-23
// hold the match distance (1 to 32768), or 0 for a literal.
using Symbol = std::uint32_t;

constexpr Symbol literalSymbol(unsigned byte) {
  return byte;
}
constexpr Symbol matchSymbol(unsigned distance, unsigned length) {
  return (distance << 8) | (length - 3);
}
constexpr unsigned symbolDistance(Symbol s) {
  return s >> 8;
}
constexpr unsigned symbolByte(Symbol s) {
  return s & 0xff;
}
// The number of data bytes the symbol stands for.
constexpr unsigned symbolBytes(Symbol s) {
  return symbolDistance(s) == 0 ? 1 : symbolByte(s) + 3;
}

}  // namespace qorlib::deflate

#endif  // QORLIB_DEFLATE_SYMBOLS_H_
