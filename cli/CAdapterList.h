// This computer's network adapters with IPv4 addresses (getifaddrs), and
// the reverse-path filter setting that applies to each.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/CAddressCheck.h"

struct tAdapter {
  std::string name;
  unsigned index = 0;
  std::optional<tMac> mac;
  uint32_t address = 0;  // network order
  uint32_t mask = 0;
  bool up = false;    // IFF_UP and IFF_RUNNING
  int rpFilter = -1;  // in effect: the larger of "all" and the adapter's own; -1 unknown
};

class CAdapterList {
 public:
  // One entry per IPv4 address of every adapter except loopback.
  static std::vector<tAdapter> Read();
  // The adapter (up, IPv4) with this interface index, or null.
  static const tAdapter* ByIndex(const std::vector<tAdapter>& adapters, unsigned index);
  // A value from /proc/sys/net/ipv4/conf/<name>/rp_filter; -1 when unreadable.
  static int ReadRpFilter(const std::string& name);
};
