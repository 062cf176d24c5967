// Value types shared by the device model and the server: the simulator's clock, a UDP
// endpoint and one datagram on its way out of a device.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using SimClock = std::chrono::steady_clock;
using SimTime = SimClock::time_point;
using SimMillis = std::chrono::milliseconds;

// IPv4 address and port, both in host order.
struct SimEndpoint {
  uint32_t address = 0;
  uint16_t port = 0;

  bool operator==(const SimEndpoint&) const = default;
  std::string Text() const;
};

constexpr uint32_t kSimLimitedBroadcast = 0xFFFFFFFFu;

// "a.b.c.d" of a host-order address, and its inverse (nullopt for anything else).
std::string SimAddressText(uint32_t address);
std::optional<uint32_t> SimParseAddress(const std::string& text);

struct SimDatagram {
  SimEndpoint source;
  SimEndpoint destination;
  std::vector<uint8_t> bytes;
  SimTime sendAt;  // the server holds the datagram back until then (answer delay)
};
