// A scripted device for the command-controller tests: a plain UDP socket on
// loopback with a thread that logs every datagram it receives and hands it to
// the test's script, which answers (or not) as the case needs. Acknowledges
// are built here byte by byte, independently of the library's packet code.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using tClock = std::chrono::steady_clock;
using tBytes = std::vector<uint8_t>;

constexpr uint32_t kLoopback = 0x7F000001;       // 127.0.0.1
constexpr uint32_t kOtherLoopback = 0x7F000002;  // 127.0.0.2, another "host"

inline void Put16(tBytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
inline void Put32(tBytes& b, uint32_t v) {
  Put16(b, static_cast<uint16_t>(v >> 16));
  Put16(b, static_cast<uint16_t>(v));
}
inline uint16_t Get16(const tBytes& b, size_t at) {
  return static_cast<uint16_t>((b.at(at) << 8) | b.at(at + 1));
}
inline uint32_t Get32(const tBytes& b, size_t at) {
  return (static_cast<uint32_t>(Get16(b, at)) << 16) | Get16(b, at + 2);
}

// An acknowledge: status, code, payload length, acknowledge id, payload. A
// non-zero `lengthDelta` makes the length field lie about the payload.
inline tBytes Ack(uint16_t status, uint16_t code, uint16_t id, const tBytes& payload = {},
                  int lengthDelta = 0) {
  tBytes b;
  Put16(b, status);
  Put16(b, code);
  Put16(b, static_cast<uint16_t>(static_cast<int>(payload.size()) + lengthDelta));
  Put16(b, id);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// A received command, read by hand.
struct uSeen {
  tBytes bytes;
  tClock::time_point at;
  sockaddr_in from{};

  bool IsCommand() const { return bytes.size() >= 8 && bytes[0] == 0x42; }
  uint8_t Flags() const { return bytes.at(1); }
  uint16_t Command() const { return Get16(bytes, 2); }
  uint16_t Length() const { return Get16(bytes, 4); }
  uint16_t Id() const { return Get16(bytes, 6); }
  // 32-bit word of the payload at `offset`.
  uint32_t Word(size_t offset) const { return Get32(bytes, 8 + offset); }
};

class cScriptPeer {
 public:
  using tScript = std::function<void(cScriptPeer&, const uSeen&)>;

  // Address 0 listens on every address (and hears broadcasts).
  explicit cScriptPeer(tScript script, uint32_t address = kLoopback, uint16_t localPort = 0)
      : script(std::move(script)) {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int big = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(localPort);
    local.sin_addr.s_addr = htonl(address);
    bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    socklen_t n = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &n);
    port = ntohs(local.sin_port);
    worker = std::thread([this] { Run(); });
  }
  ~cScriptPeer() {
    stop = true;
    worker.join();
    close(fd);
  }

  uint16_t Port() const { return port; }

  void Send(const sockaddr_in& to, const tBytes& bytes) {
    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  // The same bytes from a socket of another local address.
  static void SendFrom(uint32_t address, const sockaddr_in& to, const tBytes& bytes) {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(address);
    bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sendto(s, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    close(s);
  }

  std::vector<uSeen> Log() {
    std::lock_guard<std::mutex> hold(mutex);
    return log;
  }
  // Waits until `done` holds for the log; false on time-out.
  bool WaitUntil(const std::function<bool(const std::vector<uSeen>&)>& done,
                 std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> hold(mutex);
    return changed.wait_for(hold, limit, [&] { return done(log); });
  }
  std::vector<uSeen> Of(uint16_t command) {
    std::vector<uSeen> out;
    for (const uSeen& s : Log())
      if (s.IsCommand() && s.Command() == command) out.push_back(s);
    return out;
  }

 private:
  void Run() {
    uint8_t buffer[2048];
    while (!stop) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      uSeen seen;
      socklen_t n = sizeof seen.from;
      ssize_t got =
          recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&seen.from), &n);
      if (got < 0) continue;
      seen.at = tClock::now();
      seen.bytes.assign(buffer, buffer + got);
      {
        std::lock_guard<std::mutex> hold(mutex);
        log.push_back(seen);
      }
      changed.notify_all();
      if (script) script(*this, seen);
    }
  }

  tScript script;
  int fd = -1;
  uint16_t port = 0;
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<uSeen> log;
  std::thread worker;
};
