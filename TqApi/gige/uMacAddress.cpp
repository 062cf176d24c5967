// Text forms of a MAC address.
#include "TqApi/gige/uMacAddress.h"

#include <cstdio>

std::string uMacAddress::ToText() const {
  // Six two-digit hex fields plus five colons make 17 characters, and the terminator makes 18, so
  // the text always fits.
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", bytes[0], bytes[1], bytes[2],
                bytes[3], bytes[4], bytes[5]);
  return text;
}

bool uMacAddress::FromText(const char* text, uMacAddress& mac) {
  if (text == nullptr) return false;
  unsigned int b[6];
  if (std::sscanf(text, "%02x:%02x:%02x:%02x:%02x:%02x", &b[0], &b[1], &b[2], &b[3], &b[4],
                  &b[5]) != 6)
    return false;
  // Each %02x field reads at most two hex digits, so every value is at most 0xFF and the cast
  // keeps it whole.
  for (int i = 0; i < 6; ++i) mac.bytes[i] = static_cast<uint8_t>(b[i]);
  return true;
}
