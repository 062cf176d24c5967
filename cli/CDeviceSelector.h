// A device as the user names it on the command line: unique id (decimal or
// 0x hex), serial text, MAC or IPv4 address; and whether a device found on
// the network is the one meant.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/CAddressCheck.h"

// What is known of a device to match a selector against. A device in its
// boot loader has no known MAC or address (the library does not report them).
struct tDeviceIdentity {
  uint32_t uniqueId = 0;
  std::string serial;
  std::optional<tMac> mac;
  std::optional<uint32_t> address;  // network order
};

class CDeviceSelector {
 public:
  enum class tKind { UniqueId, Serial, Mac, Address };

  // Reads a selector. False, with the sentence for the user in `error`, for
  // a text that looks like an id, MAC or address but is not a valid one.
  static bool Parse(const std::string& text, CDeviceSelector& selector, std::string& error);

  // A MAC selector matches a device whose MAC is known and equal, or, when
  // the device's MAC is not known (boot loader), whose unique id equals the
  // MAC's low 24 bits: the two are the same number.
  bool Matches(const tDeviceIdentity& device) const;

  tKind Kind() const { return kind; }
  const std::string& Text() const { return text; }
  // "unique id 0x000001", "serial 02-2152A-00042", "MAC 02:54:51:00:00:01",
  // "address 169.254.1.1".
  std::string Describe() const;

 private:
  tKind kind = tKind::Serial;
  std::string text;
  uint32_t uniqueId = 0;
  tMac mac{};
  uint32_t address = 0;
};
