// Whether this computer lets the camera library have a UDP port — recovery
// mode listens on the control port 3956 for boot-loader announcements — and
// which processes hold it when not.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CUdpPortCheck {
 public:
  static constexpr uint16_t controlPort = 3956;

  struct tHolder {
    int pid = 0;
    std::string name;  // /proc/PID/comm
  };

  // Binds 0.0.0.0:port with SO_REUSEADDR, as the library's capture does, and
  // lets go again. 0 when the bind worked, else its errno.
  static int TryBind(uint16_t port);
  // The processes with a UDP socket on `port` (from /proc/net/udp, udp6 and
  // /proc/*/fd); empty when none is found or /proc cannot be read.
  static std::vector<tHolder> Holders(uint16_t port);
  // "PID 812 (camtool), PID 990 (other)".
  static std::string HoldersText(const std::vector<tHolder>& holders);

  // The socket inodes bound to local `port` in the text of /proc/net/udp or
  // /proc/net/udp6.
  static std::vector<unsigned long> InodesOnPort(const std::string& table, uint16_t port);
};
