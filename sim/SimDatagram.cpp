// Text forms of the simulator's addresses and endpoints.
#include "sim/SimDatagram.h"

#include <cstdio>

std::string SimAddressText(uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF,
                (address >> 8) & 0xFF, address & 0xFF);
  return text;
}

// The character filter rejects signs and spaces that %u would accept. The %c tail turns trailing
// text such as "1.2.3.4." into a count of 5, which is rejected, and "1.2.3" gives 3.
std::optional<uint32_t> SimParseAddress(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos)
    return std::nullopt;
  unsigned a, b, c, d;
  char tail;
  if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4) return std::nullopt;
  if (a > 255 || b > 255 || c > 255 || d > 255) return std::nullopt;
  return a << 24 | b << 16 | c << 8 | d;
}

std::string SimEndpoint::Text() const {
  return SimAddressText(address) + ":" + std::to_string(port);
}
