// RFC 1071 checksum.
#include "TqApi/gige/TqChecksum.h"

#include <cstring>

uint16_t TqInternetChecksum(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint64_t sum = 0;
  while (size >= 2) {
    uint16_t word;
    std::memcpy(&word, bytes, 2);
    sum += word;
    bytes += 2;
    size -= 2;
  }
  if (size == 1) {
    uint16_t word = 0;
    std::memcpy(&word, bytes, 1);  // the missing byte counts as zero, whatever the machine order
    sum += word;
  }
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}
