// A private virtual network for the adapter tests, made with `ip netns` (root
// only): a host namespace with two veth adapters, each leading to a peer
// namespace of its own, plus a third adapter without an address. Names carry
// the test process's pid so that parallel runs never meet, and namespaces of
// runs that died are cleared before a new one is made.
//
//   host "H":  lo, hv1 02:54:51:aa:00:01 169.254.0.1/16  <->  pv1 169.254.0.2/16 in "P1"
//              hv2 02:54:51:aa:00:02 10.77.0.1/24      <->  pv2 10.77.0.2/24   in "P2"
//              hv3 02:54:51:aa:00:03 (no address)     <->  pv3 (in H, no address)
//              default route via 10.77.0.2 on hv2; each peer's default route is its veth
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "TqApi/gige/uMacAddress.h"

class cGigeNetns {
 public:
  static constexpr const char* kPrefix = "tqnet-";
  static inline const uMacAddress kHv1 = uMacAddress::FromWords(0x0254, 0x51aa0001);
  static inline const uMacAddress kHv2 = uMacAddress::FromWords(0x0254, 0x51aa0002);
  static inline const uMacAddress kHv3 = uMacAddress::FromWords(0x0254, 0x51aa0003);
  static constexpr uint32_t kHv1Address = 0xA9FE0001;  // 169.254.0.1
  static constexpr uint32_t kPv1Address = 0xA9FE0002;  // 169.254.0.2
  static constexpr uint32_t kHv2Address = 0x0A4D0001;  // 10.77.0.1
  static constexpr uint32_t kPv2Address = 0x0A4D0002;  // 10.77.0.2

  cGigeNetns() {
    const std::string base = kPrefix + std::to_string(getpid()) + "-" + std::to_string(serial++);
    host = base + "-h";
    peer1 = base + "-p1";
    peer2 = base + "-p2";
  }
  ~cGigeNetns() { Down(); }

  // Empty on success, else why the network could not be made.
  std::string Up() {
    if (geteuid() != 0) return "needs root for ip netns";
    ClearStale();
    made = true;
    const std::string steps[] = {
        "ip netns add " + host,
        "ip netns add " + peer1,
        "ip netns add " + peer2,
        In(host) + "link set lo up",
        In(host) + "link add hv1 address 02:54:51:aa:00:01 type veth peer name pv1 netns " + peer1,
        In(host) + "link add hv2 address 02:54:51:aa:00:02 type veth peer name pv2 netns " + peer2,
        In(host) + "link add hv3 address 02:54:51:aa:00:03 type veth peer name pv3",
        In(host) + "addr add 169.254.0.1/16 dev hv1",
        In(host) + "addr add 10.77.0.1/24 dev hv2",
        In(host) + "link set hv1 up",
        In(host) + "link set hv2 up",
        In(host) + "link set hv3 up",
        In(host) + "link set pv3 up",
        In(peer1) + "link set lo up",
        In(peer1) + "addr add 169.254.0.2/16 dev pv1",
        In(peer1) + "link set pv1 up",
        In(peer2) + "link set lo up",
        In(peer2) + "addr add 10.77.0.2/24 dev pv2",
        In(peer2) + "link set pv2 up",
        In(host) + "route add default via 10.77.0.2 dev hv2",
        // The peers play devices that may answer by limited broadcast.
        In(peer1) + "route add default dev pv1",
        In(peer2) + "route add default dev pv2",
    };
    for (const auto& s : steps)
      if (!Ip(s)) return "failed: " + s;
    return "";
  }

  void Down() {
    if (!made) return;
    for (const auto& ns : {host, peer1, peer2}) Ip("ip netns del " + ns);
    made = false;
  }

  // Runs `body` on a thread inside namespace `ns`; sockets made there stay in
  // that namespace for their whole life, wherever they are used later.
  static void RunIn(const std::string& ns, const std::function<void()>& body) {
    std::thread t([&] {
      const std::string path = "/var/run/netns/" + ns;
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) std::abort();
      if (setns(fd, CLONE_NEWNET) != 0) std::abort();
      close(fd);
      body();
    });
    t.join();
  }

  // "ip -n <ns> " for a command inside a namespace.
  static std::string In(const std::string& ns) { return "ip -n " + ns + " "; }
  static bool Ip(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
  }

  std::string host, peer1, peer2;

 private:
  // Namespaces left behind by test processes that no longer run.
  static void ClearStale() {
    DIR* dir = opendir("/var/run/netns");
    if (dir == nullptr) return;
    while (dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name.rfind(kPrefix, 0) != 0) continue;
      const long pid =
          std::strtol(name.c_str() + std::char_traits<char>::length(kPrefix), nullptr, 10);
      if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
        Ip("ip netns del " + name);
    }
    closedir(dir);
  }

  static inline int serial = 0;
  bool made = false;
};
