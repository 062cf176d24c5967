// Byte order of the wire: every multi-byte field of the control protocol is
// big-endian. These helpers turn one number around in place; the reorder
// functions of the packet structures are built from them.
#pragma once

#include <bit>
#include <cstdint>

// Converting to and from network order is the same swap on a little-endian
// machine and nothing on a big-endian one, so one function serves both ways.
constexpr uint16_t TqSwapNet16(uint16_t value) {
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap16(value);
  return value;
}
constexpr uint32_t TqSwapNet32(uint32_t value) {
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(value);
  return value;
}

inline void TqReorder(uint16_t& field) {
  field = TqSwapNet16(field);
}
inline void TqReorder(uint32_t& field) {
  field = TqSwapNet32(field);
}

// Reading and writing big-endian numbers at any offset of a byte buffer, for
// code that walks a datagram without a structure.
constexpr uint16_t TqLoadBig16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
constexpr uint32_t TqLoadBig32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
constexpr void TqStoreBig16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value >> 8);
  p[1] = static_cast<uint8_t>(value);
}
constexpr void TqStoreBig32(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value >> 24);
  p[1] = static_cast<uint8_t>(value >> 16);
  p[2] = static_cast<uint8_t>(value >> 8);
  p[3] = static_cast<uint8_t>(value);
}
