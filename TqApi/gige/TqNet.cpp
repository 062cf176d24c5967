// Network functions on Linux: adapters from getifaddrs (MAC and index from the
// AF_PACKET entries, addresses and masks from the AF_INET ones), link speed
// from the ethtool ioctl, the routing query by connecting a UDP socket.
#include "TqApi/gige/TqNet.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/ethtool.h>
#include <linux/if_packet.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "TqApi/api/cTqTraceScope.h"
#include "TqApi/gige/TqChecksum.h"

static_assert(uSocketAddress::FamilyIpv4 == AF_INET);
static_assert(sizeof(uSocketAddress) == sizeof(sockaddr_in));

namespace {

struct uIpv4Entry {
  uint32_t address;  // host order
  uint32_t mask;     // host order
};

struct uAdapter {
  unsigned int index = 0;
  std::string name;
  uMacAddress mac;               // zero when the interface has no 6-byte hardware address
  std::vector<uIpv4Entry> ipv4;  // in the system's order; the first is the adapter's address
};

bool HasMac(const uAdapter& a) {
  return !a.mac.IsZero();
}

// The first IPv4 address, 0 (the "0.0.0.0" of an unconfigured adapter) when none.
uint32_t FirstAddress(const uAdapter& a) {
  return a.ipv4.empty() ? 0 : a.ipv4.front().address;
}

uint32_t HostAddressOf(const sockaddr* sa) {
  sockaddr_in in;
  std::memcpy(&in, sa, sizeof in);
  return ntohl(in.sin_addr.s_addr);
}

// Reads the interface list afresh: one adapter per interface that has a link
// layer entry, sorted by interface index so that positions are stable.
StatusCode ReadAdapters(std::vector<uAdapter>& adapters) {
  adapters.clear();
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return errno == ENOMEM ? StatusNoResources : StatusNetworkFailure;
  try {
    for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
      if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_PACKET) continue;
      sockaddr_ll ll;
      std::memcpy(&ll, it->ifa_addr, sizeof ll);
      uAdapter a;
      a.index = static_cast<unsigned int>(ll.sll_ifindex);
      a.name = it->ifa_name;
      if (ll.sll_halen == 6) std::copy(ll.sll_addr, ll.sll_addr + 6, a.mac.bytes.begin());
      adapters.push_back(std::move(a));
    }
    for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
      if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
      // Labelled secondary addresses appear as "eth0:1".
      std::string name = it->ifa_name;
      auto owner = std::find_if(adapters.begin(), adapters.end(),
                                [&](const uAdapter& a) { return a.name == name; });
      if (owner == adapters.end()) {
        name = name.substr(0, name.find(':'));
        owner = std::find_if(adapters.begin(), adapters.end(),
                             [&](const uAdapter& a) { return a.name == name; });
      }
      if (owner == adapters.end()) continue;
      uIpv4Entry e{HostAddressOf(it->ifa_addr),
                   it->ifa_netmask != nullptr ? HostAddressOf(it->ifa_netmask) : 0};
      owner->ipv4.push_back(e);
    }
  } catch (const std::bad_alloc&) {
    freeifaddrs(list);
    return StatusNoResources;
  }
  freeifaddrs(list);
  std::stable_sort(adapters.begin(), adapters.end(),
                   [](const uAdapter& a, const uAdapter& b) { return a.index < b.index; });
  return StatusOk;
}

// The first adapter with that MAC (a zero MAC names no adapter).
StatusCode FindAdapter(const uMacAddress& mac, uAdapter& found) {
  if (mac.IsZero()) return StatusNoDevice;
  std::vector<uAdapter> adapters;
  if (StatusCode s = ReadAdapters(adapters)) return s;
  for (auto& a : adapters) {
    if (a.mac == mac) {
      found = std::move(a);
      return StatusOk;
    }
  }
  return StatusNoDevice;
}

int DatagramSocket() {
  return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
}

}  // namespace

StatusCode NetStartup() {
  TQ_TRACE("NetStartup");
  // Nothing to start on this system; a socket that can be made proves the
  // layer is there. Queries make their own sockets, so none is kept.
  int fd = DatagramSocket();
  if (fd < 0) return StatusNetworkFailure;
  close(fd);
  return StatusOk;
}

void NetShutdown() {
  TQ_TRACE("NetShutdown");
}

StatusCode NetErrorToStatus(int error) {
  switch (error) {
    case EFAULT:
      return StatusArgument;
    case EDESTADDRREQ:
    case EAFNOSUPPORT:
    case EADDRNOTAVAIL:
    case ENETUNREACH:
      return StatusNoDevice;
    case ECONNRESET:
    case ECONNREFUSED:
      return StatusConnectionReset;
    default:
      return StatusNetworkFailure;
  }
}

StatusCode NetErrorToStatus() {
  return NetErrorToStatus(errno);
}

uint8_t AdapterCount() {
  TQ_TRACE("AdapterCount");
  std::vector<uAdapter> adapters;
  if (ReadAdapters(adapters) != StatusOk) return 0;
  return static_cast<uint8_t>(std::min<size_t>(adapters.size(), 255));
}

StatusCode AdapterMacAt(uint8_t index, uMacAddress& mac) {
  TQ_TRACE("AdapterMacAt");
  std::vector<uAdapter> adapters;
  if (StatusCode s = ReadAdapters(adapters)) return s;
  if (index >= adapters.size()) return StatusNoDevice;
  mac = adapters[index].mac;
  return StatusOk;
}

bool AdapterUsableAt(uint8_t index) {
  TQ_TRACE("AdapterUsableAt");
  std::vector<uAdapter> adapters;
  if (ReadAdapters(adapters) != StatusOk || index >= adapters.size()) return false;
  return HasMac(adapters[index]) && FirstAddress(adapters[index]) != 0;
}

bool AdapterHasAddress(const uMacAddress& mac) {
  TQ_TRACE("AdapterHasAddress");
  uAdapter a;
  return FindAdapter(mac, a) == StatusOk && FirstAddress(a) != 0;
}

StatusCode AdapterAddress(const uMacAddress& mac, uint32_t& address) {
  TQ_TRACE("AdapterAddress");
  uAdapter a;
  if (StatusCode s = FindAdapter(mac, a)) return s;
  if (FirstAddress(a) == 0) return StatusNoDevice;
  address = FirstAddress(a);
  return StatusOk;
}

StatusCode AdapterSubnet(const uMacAddress& mac, uint32_t& address, uint32_t& mask) {
  TQ_TRACE("AdapterSubnet");
  uAdapter a;
  if (StatusCode s = FindAdapter(mac, a)) return s;
  if (FirstAddress(a) == 0) return StatusNoDevice;
  address = a.ipv4.front().address;
  mask = a.ipv4.front().mask;
  return StatusOk;
}

StatusCode AdapterSignature(const uMacAddress& mac, uint16_t& signature) {
  TQ_TRACE("AdapterSignature");
  uint32_t pair[2] = {0, 0};
  StatusCode s = AdapterSubnet(mac, pair[0], pair[1]);
  signature = s == StatusOk ? TqInternetChecksum(pair, sizeof pair) : 0;
  return s;
}

uSocketAddress DirectedBroadcast(const uMacAddress& mac) {
  TQ_TRACE("DirectedBroadcast");
  uint32_t address = 0, mask = 0;
  if (AdapterSubnet(mac, address, mask) != StatusOk)
    return uSocketAddress::Make(GvcpPort, LimitedBroadcast);
  return uSocketAddress::Make(GvcpPort, address | ~mask);
}

StatusCode AdapterIndex(const uMacAddress& mac, uint32_t& index) {
  TQ_TRACE("AdapterIndex");
  uAdapter a;
  if (StatusCode s = FindAdapter(mac, a)) return s;
  index = a.index;
  return StatusOk;
}

uint32_t LinkSpeedBytesPerSecond(uint32_t megabitsPerSecond, uint32_t unchanged) {
  switch (megabitsPerSecond) {
    case 10:
      return 1250000;
    case 100:
      return 12500000;
    case 1000:
      return 125000000;
    default:
      return unchanged;
  }
}

StatusCode AdapterLinkSpeed(const uMacAddress& mac, uint32_t& bytesPerSecond) {
  TQ_TRACE("AdapterLinkSpeed");
  uAdapter a;
  if (StatusCode s = FindAdapter(mac, a)) return s;
  // The ioctl answers for the calling thread's network namespace, which the
  // sysfs view need not be; sysfs is the fallback for drivers without it.
  int fd = DatagramSocket();
  if (fd >= 0) {
    ethtool_cmd cmd{};
    cmd.cmd = ETHTOOL_GSET;
    ifreq request{};
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", a.name.c_str());
    request.ifr_data = reinterpret_cast<char*>(&cmd);
    const int r = ioctl(fd, SIOCETHTOOL, &request);
    close(fd);
    if (r == 0) {
      bytesPerSecond = LinkSpeedBytesPerSecond(ethtool_cmd_speed(&cmd), bytesPerSecond);
      return StatusOk;
    }
  }
  const std::string path = "/sys/class/net/" + a.name + "/speed";
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return StatusNetworkFailure;
  long speed = 0;
  const bool read = std::fscanf(f, "%ld", &speed) == 1;
  std::fclose(f);
  if (!read) return StatusNetworkFailure;
  if (speed > 0)
    bytesPerSecond = LinkSpeedBytesPerSecond(static_cast<uint32_t>(speed), bytesPerSecond);
  return StatusOk;
}

bool AdapterForDestination(uint32_t destination, uMacAddress& adapter) {
  TQ_TRACE("AdapterForDestination");
  std::vector<uAdapter> adapters;
  if (ReadAdapters(adapters) != StatusOk) return false;

  // Connecting a datagram socket sends nothing; it only asks the routing
  // table which local address the system would send from.
  int fd = DatagramSocket();
  if (fd < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(GvcpPort);
  to.sin_addr.s_addr = htonl(destination);
  sockaddr_in local{};
  socklen_t length = sizeof local;
  const bool routed = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
                      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0;
  close(fd);
  if (!routed) return false;
  const uint32_t source = ntohl(local.sin_addr.s_addr);
  if (source == 0) return false;
  for (const auto& a : adapters) {
    if (!HasMac(a)) continue;
    for (const auto& e : a.ipv4) {
      if (e.address != 0 && e.address == source) {
        adapter = a.mac;
        return true;
      }
    }
  }
  return false;
}

std::optional<uSocketAddress> MakeAddress(uint16_t port, uint32_t address) {
  TQ_TRACE("MakeAddress");
  if (address == 0) return std::nullopt;
  return uSocketAddress::Make(port, address);
}

std::string AddressToText(uint32_t address) {
  in_addr in{htonl(address)};
  char text[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, &in, text, sizeof text) != nullptr ? text : "";
}

StatusCode TextToAddress(const char* text, uint32_t& address) {
  if (text == nullptr) return StatusArgument;
  in_addr in{};
  if (inet_pton(AF_INET, text, &in) != 1) return StatusArgument;
  address = ntohl(in.s_addr);
  return StatusOk;
}
