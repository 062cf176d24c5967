// Byte-vector helpers for the network layer's tests: packets are written out
// byte by byte from the wire layout, never produced by the code under test.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

using tBytes = std::vector<uint8_t>;

inline tBytes Bytes(std::initializer_list<int> values) {
  tBytes b;
  for (int v : values) b.push_back(static_cast<uint8_t>(v));
  return b;
}

inline tBytes Concat(std::initializer_list<tBytes> parts) {
  tBytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

inline tBytes Zeros(size_t n) {
  return tBytes(n, 0);
}

inline std::string Hex(const tBytes& b) {
  std::string s;
  char t[4];
  for (uint8_t v : b) {
    std::snprintf(t, sizeof t, "%02x ", v);
    s += t;
  }
  return s;
}

// A 32-bit value whose bytes in memory are exactly b0..b3 (network order on
// the wire, whatever the machine).
inline uint32_t WireWord(int b0, int b1, int b2, int b3) {
  const uint8_t b[4] = {static_cast<uint8_t>(b0), static_cast<uint8_t>(b1),
                        static_cast<uint8_t>(b2), static_cast<uint8_t>(b3)};
  uint32_t v;
  std::memcpy(&v, b, 4);
  return v;
}
