// Reading and matching device selectors.
#include "cli/CDeviceSelector.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace {

constexpr uint32_t maxUniqueId = 0xFFFFFF;

// False for empty text, so a bare "0x" with no digits never passes as hex.
bool AllOf(const std::string& text, int (*test)(int)) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [test](char c) {
    return test(static_cast<unsigned char>(c)) != 0;
  });
}

// Texts of different lengths are never equal. Characters are compared after tolower.
bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string HexId(uint32_t id) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%06X", id);
  return text;
}

}  // namespace

bool CDeviceSelector::Parse(const std::string& text, CDeviceSelector& selector,
                            std::string& error) {
  selector = CDeviceSelector();
  selector.text = text;
  if (text.empty()) {
    error = "An empty device name matches nothing: give a unique id, serial, MAC or address.";
    return false;
  }
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    const std::string digits = text.substr(2);
    // Limiting the input to 8 hex digits keeps stoul within 32 bits, so the range check that
    // follows sees the real value.
    if (!AllOf(digits, isxdigit) || digits.size() > 8) {
      error = "'" + text + "' is not a unique id: after 0x come hex digits, like 0x000001.";
      return false;
    }
    const unsigned long value = std::stoul(digits, nullptr, 16);
    if (value > maxUniqueId) {
      error = "'" + text + "' is not a unique id: unique ids go up to 0xFFFFFF.";
      return false;
    }
    selector.kind = tKind::UniqueId;
    selector.uniqueId = uint32_t(value);
    return true;
  }
  if (AllOf(text, isdigit)) {
    // The length test runs first, so stoul sees at most 8 decimal digits (at most 99999999) and
    // cannot overflow. "16777216" is rejected by the range test.
    if (text.size() > 8 || std::stoul(text) > maxUniqueId) {
      error = "'" + text + "' is not a unique id: unique ids go up to 16777215 (0xFFFFFF).";
      return false;
    }
    selector.kind = tKind::UniqueId;
    selector.uniqueId = uint32_t(std::stoul(text));
    return true;
  }
  if (CAddressCheck::ParseMac(text, selector.mac)) {
    selector.kind = tKind::Mac;
    return true;
  }
  // A colon that did not make a valid MAC is reported as a bad MAC rather than read as a serial.
  if (text.find(':') != std::string::npos) {
    error = "'" + text + "' is not a MAC: write six two-digit hex bytes, like 02:54:51:00:00:01.";
    return false;
  }
  // Only digits and dots reach the address parser; "1.2", for example, is then rejected as an
  // address.
  const bool dotted = std::all_of(text.begin(), text.end(), [](char c) {
    return c == '.' || std::isdigit(static_cast<unsigned char>(c));
  });
  if (dotted) {
    if (!CAddressCheck::ParseAddress(text, selector.address)) {
      error = "'" + text +
              "' is not an IPv4 address: write four numbers 0 to 255 joined by dots, like "
              "169.254.1.1.";
      return false;
    }
    selector.kind = tKind::Address;
    return true;
  }
  selector.kind = tKind::Serial;
  return true;
}

bool CDeviceSelector::Matches(const tDeviceIdentity& device) const {
  switch (kind) {
    case tKind::UniqueId:
      return device.uniqueId == uniqueId;
    case tKind::Serial:
      return EqualIgnoringCase(device.serial, text);
    case tKind::Mac:
      if (device.mac) return *device.mac == mac;
      // Falls back to comparing the unique id with UniqueIdOf(mac) only when the device's MAC is
      // unknown.
      return device.uniqueId == CAddressCheck::UniqueIdOf(mac);
    case tKind::Address:
      // A device with no known address, such as one in its boot loader, never matches an address
      // selector.
      return device.address && *device.address == address;
  }
  return false;
}

std::string CDeviceSelector::Describe() const {
  switch (kind) {
    case tKind::UniqueId:
      return "unique id " + HexId(uniqueId);
    case tKind::Serial:
      return "serial " + text;
    case tKind::Mac:
      return "MAC " + CAddressCheck::MacText(mac);
    case tKind::Address:
      return "address " + CAddressCheck::AddressText(address);
  }
  return text;
}
