// A private camera network for the discoverer's tests (root only): a host
// namespace with two adapters that both lead into one peer namespace, where
// a scripted camera answers on UDP port 3956 (the same device seen through
// two adapters), and an observer that records the discoverer's events.
//
//   host "H":  hv1 02:54:51:d1:00:01 169.254.0.1/16  <->  pv1 169.254.0.2/16  peer "P"
//              hv2 02:54:51:d1:00:02 10.78.0.1/24    <->  pv2 10.78.0.2/24    peer "P"
//
// Names carry the test process's pid; namespaces of runs that died are
// cleared before new ones are made. The test thread itself enters "H" so
// that everything the library does (adapter lists, routing queries, sockets)
// happens there and never on the machine's real interfaces.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TqApi/gige/pTqGigEDiscovererObserver.h"
#include "TqApi/gige/uMacAddress.h"

namespace disc {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using tBytes = std::vector<uint8_t>;

inline double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double MsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

inline uint32_t Ip(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return ntohl(a.s_addr);
}

inline void Put16(tBytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}
inline void Put32(tBytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
inline uint16_t Get16(const tBytes& b, size_t at) {
  return static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
}
inline uint32_t Get32(const tBytes& b, size_t at) {
  return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) |
         b[at + 3];
}

// ---------------------------------------------------------------------------

class cNetns {
 public:
  static constexpr const char* kPrefix = "tqdisc-";
  static inline const uMacAddress kHv1 = uMacAddress::FromWords(0x0254, 0x51d10001);
  static inline const uMacAddress kHv2 = uMacAddress::FromWords(0x0254, 0x51d10002);
  static inline const uint32_t kHv1Address = Ip("169.254.0.1");
  static inline const uint32_t kPv1Address = Ip("169.254.0.2");
  static inline const uint32_t kHv2Address = Ip("10.78.0.1");
  static inline const uint32_t kPv2Address = Ip("10.78.0.2");

  cNetns() {
    const std::string base = kPrefix + std::to_string(getpid()) + "-" + std::to_string(serial++);
    host = base + "-h";
    peer = base + "-p";
  }
  ~cNetns() { Down(); }

  // Empty on success, else why the network could not be made.
  std::string Up(bool secondAdapter = true) {
    if (geteuid() != 0) return "needs root for ip netns";
    ClearStale();
    made = true;
    std::vector<std::string> steps = {
        "ip netns add " + host,
        "ip netns add " + peer,
        In(host) + "link set lo up",
        In(peer) + "link set lo up",
        In(host) + "link add hv1 address 02:54:51:d1:00:01 type veth peer name pv1 netns " + peer,
        In(host) + "addr add 169.254.0.1/16 dev hv1",
        In(host) + "link set hv1 up",
        In(peer) + "addr add 169.254.0.2/16 dev pv1",
        In(peer) + "link set pv1 up",
    };
    if (secondAdapter) {
      for (const std::string& s : {
               In(host) + "link add hv2 address 02:54:51:d1:00:02 type veth peer name pv2 netns " +
                   peer,
               In(host) + "addr add 10.78.0.1/24 dev hv2",
               In(host) + "link set hv2 up",
               In(peer) + "addr add 10.78.0.2/24 dev pv2",
               In(peer) + "link set pv2 up",
           })
        steps.push_back(s);
    }
    for (const auto& s : steps)
      if (!Run(s)) return "failed: " + s;
    return "";
  }

  void Down() {
    if (!made) return;
    for (const auto& ns : {host, peer}) Run("ip netns del " + ns);
    made = false;
  }

  // Runs `body` on a thread inside namespace `ns`; sockets made there stay in
  // that namespace wherever they are used later.
  static void RunIn(const std::string& ns, const std::function<void()>& body) {
    std::thread t([&] {
      if (!Enter(ns)) std::abort();
      body();
    });
    t.join();
  }
  // Moves the calling thread into namespace `ns`.
  static bool Enter(const std::string& ns) {
    const std::string path = "/var/run/netns/" + ns;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    return ok;
  }

  static std::string In(const std::string& ns) { return "ip -n " + ns + " "; }
  static bool Run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
  }

  std::string host, peer;

 private:
  static void ClearStale() {
    DIR* dir = opendir("/var/run/netns");
    if (dir == nullptr) return;
    while (dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name.rfind(kPrefix, 0) != 0) continue;
      const long pid = std::strtol(name.c_str() + std::strlen(kPrefix), nullptr, 10);
      if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
        Run("ip netns del " + name);
    }
    closedir(dir);
  }

  static inline int serial = 0;
  bool made = false;
};

// Keeps the calling thread in another namespace for the life of the object.
class cInNamespace {
 public:
  explicit cInNamespace(const std::string& ns) {
    original = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    entered = original >= 0 && cNetns::Enter(ns);
  }
  ~cInNamespace() {
    if (original >= 0) {
      if (entered) setns(original, CLONE_NEWNET);
      close(original);
    }
  }
  bool Entered() const { return entered; }

 private:
  int original = -1;
  bool entered = false;
};

// ---------------------------------------------------------------------------

// One datagram the scripted camera received.
struct uHeard {
  uint32_t from = 0;  // host order
  uint16_t fromPort = 0;
  uint32_t to = 0;  // destination address of the datagram (host order)
  int interfaceIndex = 0;
  tBytes bytes;
  Clock::time_point at;

  uint16_t Command() const { return bytes.size() >= 8 ? Get16(bytes, 2) : 0; }
  uint16_t RequestId() const { return bytes.size() >= 8 ? Get16(bytes, 6) : 0; }
  uint8_t Flags() const { return bytes.size() >= 8 ? bytes[1] : 0; }
  uint16_t Length() const { return bytes.size() >= 8 ? Get16(bytes, 4) : 0; }
};

// A camera on UDP port 3956 inside the peer namespace that answers
// discovery and register reads from its own small register space, and can be
// told to fall silent.
class cScriptedCamera {
 public:
  struct uState {
    uint16_t macHigh = 0x0254;
    uint32_t macLow = 0x51000010;
    uint32_t ip = Ip("169.254.0.2");  // what the discovery data and registers say
    uint32_t mask = 0xFFFF0000;
    uint32_t gateway = 0;
    uint32_t ipConfig = 0x4;  // link-local
    std::string serial = "SN0001";
    std::string name = "left";
    std::string model = "TQ-100";
    std::string maker = "Tarnwick test";
    uint32_t privilege = 0;
    bool answerDiscovery = true;
    bool answerReads = true;
    // When set, ping answers name this MAC lower word instead of the own one.
    std::optional<uint32_t> pingMacLow;
  };
  // Replaces the answer to a discovery command (nullopt: none is sent).
  using tDiscoveryScript = std::function<std::optional<tBytes>(uint16_t requestId, const uState&)>;
  void ScriptDiscovery(tDiscoveryScript script) {
    std::lock_guard<std::mutex> hold(m);
    discoveryScript = std::move(script);
  }
  // A second device behind pv2: what arrives there is answered as this one.
  void SetTwin(const uState& twinState) {
    std::lock_guard<std::mutex> hold(m);
    twin = twinState;
  }
  void ChangeTwin(const std::function<void(uState&)>& change) {
    std::lock_guard<std::mutex> hold(m);
    if (twin) change(*twin);
  }

  explicit cScriptedCamera(const std::string& ns) {
    cNetns::RunIn(ns, [&] {
      fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      int one = 1;
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
      setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
      sockaddr_in local{};
      local.sin_family = AF_INET;
      local.sin_port = htons(3956);
      if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        close(fd);
        fd = -1;
      }
      twinInterface = static_cast<int>(if_nametoindex("pv2"));
    });
    if (fd >= 0) worker = std::thread([this] { Loop(); });
  }
  ~cScriptedCamera() {
    stop = true;
    if (worker.joinable()) worker.join();
    if (fd >= 0) close(fd);
  }
  bool Ok() const { return fd >= 0; }

  void Change(const std::function<void(uState&)>& change) {
    std::lock_guard<std::mutex> hold(m);
    change(state);
  }
  uState State() {
    std::lock_guard<std::mutex> hold(m);
    return state;
  }
  uint32_t Id() {
    std::lock_guard<std::mutex> hold(m);
    return state.macLow & 0xFFFFFF;
  }

  std::vector<uHeard> Heard(std::optional<uint16_t> command = std::nullopt) {
    std::lock_guard<std::mutex> hold(m);
    std::vector<uHeard> out;
    for (const auto& h : heard)
      if (!command || h.Command() == *command) out.push_back(h);
    return out;
  }
  void ClearHeard() {
    std::lock_guard<std::mutex> hold(m);
    heard.clear();
  }
  // Sends raw bytes from port 3956 (announcements and the like).
  void SendRaw(uint32_t toAddress, uint16_t toPort, const tBytes& bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(toPort);
    to.sin_addr.s_addr = htonl(toAddress);
    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }

  // The 248 discovery bytes of a state, as the wire has them.
  static tBytes DiscoveryData(const uState& s) {
    tBytes d(248, 0);
    Put16(d, 0, 1);
    Put16(d, 2, 2);
    Put16(d, 10, s.macHigh);
    Put32(d, 12, s.macLow);
    Put32(d, 16, 0x80000007);
    Put32(d, 20, s.ipConfig);
    Put32(d, 36, s.ip);
    Put32(d, 52, s.mask);
    Put32(d, 68, s.gateway);
    std::memcpy(&d[72], s.maker.data(), std::min<size_t>(s.maker.size(), 32));
    std::memcpy(&d[104], s.model.data(), std::min<size_t>(s.model.size(), 32));
    std::memcpy(&d[216], s.serial.data(), std::min<size_t>(s.serial.size(), 16));
    std::memcpy(&d[232], s.name.data(), std::min<size_t>(s.name.size(), 16));
    return d;
  }

  // One register of the state, as the bootstrap register map places it.
  static uint32_t Register(const uState& s, uint32_t address) {
    auto text = [&](const std::string& t, uint32_t base, size_t size) -> uint32_t {
      tBytes b(size, 0);
      std::memcpy(b.data(), t.data(), std::min(t.size(), size));
      return Get32(b, address - base);
    };
    switch (address) {
      case 0x0008:
        return s.macHigh;
      case 0x000C:
        return s.macLow;
      case 0x0014:
        return s.ipConfig;
      case 0x0024:
        return s.ip;
      case 0x0034:
        return s.mask;
      case 0x0044:
        return s.gateway;
      case 0x0A00:
        return s.privilege;
      default:
        break;
    }
    if (address >= 0x0068 && address < 0x0088) return text(s.model, 0x0068, 32);
    if (address >= 0x00D8 && address < 0x00E8) return text(s.serial, 0x00D8, 16);
    if (address >= 0x00E8 && address < 0x00F8) return text(s.name, 0x00E8, 16);
    return 0;
  }

 private:
  void Loop() {
    while (!stop) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      uHeard h;
      h.bytes.resize(1500);
      sockaddr_in from{};
      iovec part{h.bytes.data(), h.bytes.size()};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
      msghdr message{};
      message.msg_name = &from;
      message.msg_namelen = sizeof from;
      message.msg_iov = &part;
      message.msg_iovlen = 1;
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      const ssize_t n = recvmsg(fd, &message, 0);
      if (n < 0) continue;
      h.bytes.resize(static_cast<size_t>(n));
      h.from = ntohl(from.sin_addr.s_addr);
      h.fromPort = ntohs(from.sin_port);
      h.at = Clock::now();
      for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
        in_pktinfo info;
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        h.to = ntohl(info.ipi_addr.s_addr);
        h.interfaceIndex = info.ipi_ifindex;
      }
      uState s;
      tDiscoveryScript script;
      {
        std::lock_guard<std::mutex> hold(m);
        heard.push_back(h);
        s = twin && twinInterface != 0 && h.interfaceIndex == twinInterface ? *twin : state;
        script = discoveryScript;
      }
      if (h.bytes.size() < 8 || h.bytes[0] != 0x42) continue;
      const uint16_t command = h.Command();
      const uint16_t id = h.RequestId();
      tBytes answer;
      if (command == 0x0002 && script) {
        answer = script(id, s).value_or(tBytes{});
      } else if (command == 0x0002 && s.answerDiscovery) {
        answer = Ack(0x0003, id, DiscoveryData(s));
      } else if (command == 0x0080 && s.answerReads) {
        const size_t count = h.Length() / 4;
        tBytes values(4 * count, 0);
        for (size_t i = 0; i < count && 8 + 4 * i + 4 <= h.bytes.size(); ++i) {
          const uint32_t address = Get32(h.bytes, 8 + 4 * i);
          uint32_t v = Register(s, address);
          if (count == 2 && address == 0x000C && s.pingMacLow) v = *s.pingMacLow;
          Put32(values, 4 * i, v);
        }
        answer = Ack(0x0081, id, values);
      }
      if (!answer.empty())
        sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from),
               sizeof from);
    }
  }

 public:
  static tBytes Ack(uint16_t code, uint16_t id, const tBytes& payload) {
    tBytes a(8, 0);
    Put16(a, 2, code);
    Put16(a, 4, static_cast<uint16_t>(payload.size()));
    Put16(a, 6, id);
    a.insert(a.end(), payload.begin(), payload.end());
    return a;
  }

 private:
  int fd = -1;
  std::atomic<bool> stop{false};
  tDiscoveryScript discoveryScript;
  std::thread worker;
  std::mutex m;
  uState state;
  std::optional<uState> twin;
  int twinInterface = 0;
  std::vector<uHeard> heard;
};

// ---------------------------------------------------------------------------

// Records every event the discoverer reports, with the time it came.
class cRecorder : public pTqGigEDiscovererObserver {
 public:
  struct uSeen {
    uint32_t event, id, argument;
    Clock::time_point at;
  };

  void HandleDeviceChange(uint32_t event, uint32_t id, uint32_t argument) override {
    if (during) during(event, id, argument);
    std::lock_guard<std::mutex> hold(m);
    seen.push_back({event, id, argument, Clock::now()});
    cv.notify_all();
  }

  // The first event `event` for `id` at position `from` or later, waited for
  // up to `ms`.
  std::optional<uSeen> WaitFor(uint32_t event, uint32_t id, uint32_t ms, size_t from = 0) {
    std::unique_lock<std::mutex> hold(m);
    std::optional<uSeen> found;
    cv.wait_for(hold, std::chrono::milliseconds(ms), [&] {
      for (size_t i = from; i < seen.size(); ++i)
        if (seen[i].event == event && seen[i].id == id) {
          found = seen[i];
          return true;
        }
      return false;
    });
    return found;
  }
  size_t Count(uint32_t event, uint32_t id, size_t from = 0) {
    std::lock_guard<std::mutex> hold(m);
    size_t n = 0;
    for (size_t i = from; i < seen.size(); ++i) n += seen[i].event == event && seen[i].id == id;
    return n;
  }
  size_t Size() {
    std::lock_guard<std::mutex> hold(m);
    return seen.size();
  }
  std::vector<uSeen> Snapshot() {
    std::lock_guard<std::mutex> hold(m);
    return seen;
  }
  std::string Text() {
    std::lock_guard<std::mutex> hold(m);
    std::string t;
    for (const auto& s : seen)
      t += "(" + std::to_string(s.event) + "," + std::to_string(s.id) + "," +
           std::to_string(s.argument) + ") ";
    return t;
  }

  // Runs on the discoverer's thread before an event is recorded.
  std::function<void(uint32_t, uint32_t, uint32_t)> during;

 private:
  std::mutex m;
  std::condition_variable cv;
  std::vector<uSeen> seen;
};

}  // namespace disc
