// A 6-byte MAC address, bytes in wire order. The control protocol carries a
// MAC as two numbers (upper 16 and lower 32 bits); adapters and devices are
// keyed by it, and a device's unique id is its last three bytes.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>

struct uMacAddress {
  std::array<uint8_t, 6> bytes{};

  // From the protocol's pair: high = bytes 0-1, low = bytes 2-5.
  static constexpr uMacAddress FromWords(uint16_t high, uint32_t low) {
    uMacAddress mac;
    mac.bytes = {static_cast<uint8_t>(high >> 8), static_cast<uint8_t>(high),
                 static_cast<uint8_t>(low >> 24), static_cast<uint8_t>(low >> 16),
                 static_cast<uint8_t>(low >> 8),  static_cast<uint8_t>(low)};
    return mac;
  }
  constexpr uint16_t High() const { return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]); }
  constexpr uint32_t Low() const {
    return (static_cast<uint32_t>(bytes[2]) << 24) | (static_cast<uint32_t>(bytes[3]) << 16) |
           (static_cast<uint32_t>(bytes[4]) << 8) | bytes[5];
  }
  // The device's unique id: the low 24 bits of the lower word.
  constexpr uint32_t UniqueId() const { return Low() & 0x00FFFFFFu; }
  // All zero means "no adapter" (a port on every interface, loopback).
  constexpr bool IsZero() const {
    for (uint8_t b : bytes)
      if (b != 0) return false;
    return true;
  }

  // "02:54:51:00:00:01", lower-case hex.
  std::string ToText() const;
  // Parses "%02x:%02x:%02x:%02x:%02x:%02x"; true only when all six fields
  // were read (what follows them is not looked at).
  static bool FromText(const char* text, uMacAddress& mac);

  // Bytewise, first byte most significant: the order of every map keyed by MAC.
  friend constexpr bool operator==(const uMacAddress&, const uMacAddress&) = default;
  friend constexpr auto operator<=>(const uMacAddress&, const uMacAddress&) = default;
};
