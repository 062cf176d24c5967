// CRC-32 as zlib computes it, which the simulator's state record gives for
// each flash area ("crc32": "0x1234ABCD"): tests compare it with the images
// they loaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

inline uint32_t FlashCrc32(const unsigned char* bytes, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= bytes[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// The text the simulator's state record shows for a CRC.
inline std::string FlashCrcText(uint32_t crc) {
  char text[12];
  std::snprintf(text, sizeof text, "0x%08X", crc);
  return text;
}

inline std::string FlashCrcText(const unsigned char* bytes, size_t size) {
  return FlashCrcText(FlashCrc32(bytes, size));
}
