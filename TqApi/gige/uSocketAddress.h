// An IPv4 socket address as the system holds it: family, port and address in
// network order, eight zero bytes. Kept as a plain library type so that code
// above the network functions never includes a socket header.
#pragma once

#include <cstdint>

#include "TqApi/gige/TqByteOrder.h"

struct uSocketAddress {
  static constexpr uint16_t FamilyIpv4 = 2;  // AF_INET; checked against the system in TqNet.cpp

  uint16_t family = FamilyIpv4;
  uint16_t port = 0;     // network order
  uint32_t address = 0;  // network order
  uint8_t zero[8] = {};

  // port and address in host order.
  static constexpr uSocketAddress Make(uint16_t hostPort, uint32_t hostAddress) {
    uSocketAddress a;
    a.port = TqSwapNet16(hostPort);
    a.address = TqSwapNet32(hostAddress);
    return a;
  }
  constexpr uint16_t Port() const { return TqSwapNet16(port); }
  constexpr uint32_t Address() const { return TqSwapNet32(address); }

  friend constexpr bool operator==(const uSocketAddress& a, const uSocketAddress& b) {
    return a.family == b.family && a.port == b.port && a.address == b.address;
  }
};
static_assert(sizeof(uSocketAddress) == 16, "an IPv4 socket address is 16 bytes");
