// Adapters from getifaddrs: AF_INET entries for the addresses, AF_PACKET
// entries for the MACs.
#include "cli/CAdapterList.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>

std::vector<tAdapter> CAdapterList::Read() {
  std::vector<tAdapter> adapters;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return adapters;
  // getifaddrs lists an interface's link address and its IPv4 addresses as separate entries, so a
  // first pass collects 6-byte MACs by name.
  std::map<std::string, tMac> macs;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
    if (link->sll_halen != 6) continue;
    tMac mac;
    std::memcpy(mac.data(), link->sll_addr, 6);
    macs[a->ifa_name] = mac;
  }
  const int all = ReadRpFilter("all");
  // One adapter per IPv4 entry other than loopback, so an interface with two addresses yields two
  // adapters; address and mask stay in network byte order.
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    if ((a->ifa_flags & IFF_LOOPBACK) != 0) continue;
    tAdapter adapter;
    adapter.name = a->ifa_name;
    adapter.index = if_nametoindex(a->ifa_name);
    if (auto found = macs.find(adapter.name); found != macs.end()) adapter.mac = found->second;
    adapter.address = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr;
    if (a->ifa_netmask != nullptr)
      adapter.mask = reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr;
    // up needs the interface both administratively up and running.
    adapter.up = (a->ifa_flags & IFF_UP) != 0 && (a->ifa_flags & IFF_RUNNING) != 0;
    const int own = ReadRpFilter(adapter.name);
    // The effective value is the larger of the interface's and the all setting, so 0 with all at 2
    // gives 2; -1 when either file cannot be read.
    adapter.rpFilter = own < 0 || all < 0 ? -1 : std::max(own, all);
    adapters.push_back(adapter);
  }
  freeifaddrs(list);
  return adapters;
}

// Returns the first up adapter with this index; a down adapter with the index gives null.
const tAdapter* CAdapterList::ByIndex(const std::vector<tAdapter>& adapters, unsigned index) {
  for (const tAdapter& adapter : adapters)
    if (adapter.index == index && adapter.up) return &adapter;
  return nullptr;
}

int CAdapterList::ReadRpFilter(const std::string& name) {
  std::ifstream file("/proc/sys/net/ipv4/conf/" + name + "/rp_filter");
  int value = -1;
  if (!(file >> value)) return -1;
  return value;
}
