// A scripted camera on the loopback interface for the session's unit tests:
// a register file that answers READREG, WRITEREG, READMEM, WRITEMEM and the
// IP configuration commands, and remembers every command it was sent. It
// can be made silent, and a register can be made to fail, so that each
// opening rule can be shown with exactly the device state it needs.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

// The test thread configures the device and inspects it through the locked accessors, while Run
// answers datagrams on its own thread. Both share the register maps and the command log.
class LoopbackDevice {
 public:
  // One received command: the code and request id from its 8-byte header, the bytes after the
  // header, and when it arrived.
  struct Command {
    uint16_t code = 0;
    uint16_t requestId = 0;
    std::vector<uint8_t> payload;
    std::chrono::steady_clock::time_point at;
  };

  // The device's MAC, as IP configuration commands must name it.
  static constexpr uint16_t macHigh = 0x0254;
  static constexpr uint32_t macLow = 0x51AB0001;

  LoopbackDevice() {
    // Binding to port 0 lets the kernel pick a free port on 127.0.0.1. getsockname then reads that
    // port back so a session can be pointed at it.
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind");
    socklen_t n = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    // A camera as the session expects to find it.
    regs_[0x0934] = 0xC0000009;  // capability: events, several registers per command
    regs_[0x0938] = 3000;        // heartbeat time-out
    regs_[0x093C] = 0;
    regs_[0x0940] = 125000000;
    regs_[0x0A00] = 0;
    regs_[0x0B1C] = 3956;
    regs_[0x0D04] = 1500;
    regs_[0xF010] = 0;
    regs_[0x11020] = 0x00001203;
    regs_[0x11024] = 0x11111111;
    regs_[0x11028] = 0x22222222;
    regs_[0x12100] = 0x33333333;
    // The thread starts last, so the register values above, written without the lock, are in place
    // before Run can answer.
    thread_ = std::thread([this] { Run(); });
  }
  ~LoopbackDevice() {
    // Run polls with a 20 ms time-out, so it sees stop_ within about that long. The join comes
    // before close, so the thread never polls a closed descriptor.
    stop_ = true;
    thread_.join();
    close(fd_);
  }

  uint16_t Port() const { return port_; }

  void Set(uint32_t address, uint32_t value) {
    std::lock_guard<std::mutex> hold(lock_);
    regs_[address] = value;
  }
  uint32_t Get(uint32_t address) {
    std::lock_guard<std::mutex> hold(lock_);
    // operator[] makes a register that was never set read as 0, and adds it to the map.
    return regs_[address];
  }
  // Reads and writes of this register answer with `status`.
  void Fail(uint32_t address, uint16_t status) {
    std::lock_guard<std::mutex> hold(lock_);
    failing_[address] = status;
  }
  // A silent device still records each command but sends no reply.
  void SetSilent(bool silent) { silent_ = silent; }
  // A READREG answered with fewer values than asked for.
  void SetShortReads(bool on) { shortReads_ = on; }
  void SetIpModeBits(uint32_t bits) {
    std::lock_guard<std::mutex> hold(lock_);
    ipModeBits_ = bits;
  }
  // The mode bits of the last IPCONFIG_SET, 0xFFFFFFFF before any.
  uint32_t LastIpSetModeBits() {
    std::lock_guard<std::mutex> hold(lock_);
    return lastSetBits_;
  }

  // Returns a copy, so callers can walk it while Run keeps appending.
  std::vector<Command> Commands() {
    std::lock_guard<std::mutex> hold(lock_);
    return commands_;
  }
  void ClearCommands() {
    std::lock_guard<std::mutex> hold(lock_);
    commands_.clear();
  }
  // Addresses of every READREG in order, one entry per address.
  std::vector<uint32_t> ReadAddresses() {
    std::vector<uint32_t> out;
    // READREG (0x0080) payloads are 4-byte big-endian addresses, so a request for three registers
    // adds three entries.
    for (const Command& c : Commands())
      if (c.code == 0x0080)
        for (size_t i = 0; i + 4 <= c.payload.size(); i += 4) out.push_back(Load32(&c.payload[i]));
    return out;
  }
  // (address, value) of every register written, in order.
  std::vector<std::pair<uint32_t, uint32_t>> Writes() {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    // WRITEREG (0x0082) payloads are 8-byte pairs of address then value, both big-endian. Any
    // trailing bytes shorter than a pair are ignored.
    for (const Command& c : Commands())
      if (c.code == 0x0082)
        for (size_t i = 0; i + 8 <= c.payload.size(); i += 8)
          out.emplace_back(Load32(&c.payload[i]), Load32(&c.payload[i + 4]));
    return out;
  }

  // Big-endian (network order): the bytes 12 34 56 78 load as 0x12345678, and Store32 writes them
  // back the same way.
  static uint32_t Load32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  }
  static void Store32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
  }
  static void Store16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
  }

 private:
  void Run() {
    uint8_t in[1024];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 20 ms bound keeps the loop checking stop_ even when nothing arrives.
      if (poll(&p, 1, 20) <= 0) continue;
      sockaddr_in from{};
      socklen_t fromLength = sizeof from;
      // A datagram longer than the 1024-byte buffer is cut to 1024 bytes.
      const ssize_t n =
          recvfrom(fd_, in, sizeof in, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
      // Anything shorter than the 8-byte header, or without 0x42 in its first byte, is dropped
      // without being recorded.
      if (n < 8 || in[0] != 0x42) continue;
      Command c;
      // The command code is read from bytes 2–3 and the request id from bytes 6–7, both
      // big-endian.
      c.code = uint16_t(in[2] << 8 | in[3]);
      c.requestId = uint16_t(in[6] << 8 | in[7]);
      c.payload.assign(in + 8, in + n);
      c.at = std::chrono::steady_clock::now();
      {
        std::lock_guard<std::mutex> hold(lock_);
        commands_.push_back(c);
      }
      // Bit 0 of the second header byte asks for an acknowledge. When it is clear, or the device
      // is silent, the command is recorded but not answered.
      if (silent_ || (in[1] & 0x01) == 0) continue;
      std::vector<uint8_t> reply;
      const uint16_t status = Answer(c, reply);
      std::vector<uint8_t> out(8 + reply.size());
      Store16(&out[0], status);
      // The reply header carries the status, then the acknowledge code as the command code plus
      // one (0x0080 is answered as 0x0081), then the payload length and the same request id.
      Store16(&out[2], uint16_t(c.code + 1));
      Store16(&out[4], uint16_t(reply.size()));
      Store16(&out[6], c.requestId);
      if (!reply.empty()) std::memcpy(&out[8], reply.data(), reply.size());
      sendto(fd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
    }
  }

  // Builds the reply payload for one command under the lock and returns the status for its header.
  // Any command code not handled here gets 0x8001 and an empty payload.
  uint16_t Answer(const Command& c, std::vector<uint8_t>& reply) {
    std::lock_guard<std::mutex> hold(lock_);
    const std::vector<uint8_t>& p = c.payload;
    switch (c.code) {
      case 0x0080: {  // READREG
        size_t count = p.size() / 4;
        // With short reads on, a request for three registers gets two values back. A
        // single-register read is never shortened, since count must exceed 1.
        if (shortReads_ && count > 1) count -= 1;
        for (size_t i = 0; i < count; ++i) {
          const uint32_t address = Load32(&p[4 * i]);
          // A failing register ends the answer with its status. Values of the registers before it
          // stay in the reply and are sent.
          if (auto f = failing_.find(address); f != failing_.end()) return f->second;
          reply.resize(reply.size() + 4);
          Store32(&reply[reply.size() - 4], regs_[address]);
        }
        return 0;
      }
      case 0x0082: {  // WRITEREG
        uint16_t index = 0;
        // index counts the registers written, and bytes 2–3 of the reply carry it. If the second
        // of three registers fails, one register is written and the reply carries 1.
        for (size_t i = 0; i + 8 <= p.size(); i += 8, ++index) {
          const uint32_t address = Load32(&p[i]);
          if (auto f = failing_.find(address); f != failing_.end()) {
            reply.assign(4, 0);
            Store16(&reply[2], index);
            return f->second;
          }
          regs_[address] = Load32(&p[i + 4]);
        }
        reply.assign(4, 0);
        Store16(&reply[2], index);
        return 0;
      }
      case 0x0084: {  // READMEM
        const uint32_t address = Load32(&p[0]);
        // The request gives the address in bytes 0–3 and the byte count in bytes 6–7. The reply
        // echoes the address and then the bytes, with never-written bytes read as 0.
        const uint16_t count = uint16_t(p[6] << 8 | p[7]);
        reply.resize(4 + count);
        Store32(&reply[0], address);
        for (uint16_t i = 0; i < count; ++i) reply[4 + i] = memory_[address + i];
        return 0;
      }
      case 0x0086: {  // WRITEMEM
        const uint32_t address = Load32(&p[0]);
        // The bytes from offset 4 on are stored one per address, starting at the given address, so
        // a 536-byte write fills 536 consecutive addresses.
        for (size_t i = 4; i < p.size(); ++i) memory_[address + uint32_t(i - 4)] = p[i];
        reply.assign(4, 0);
        return 0;
      }
      case 0x9000:    // IPCONFIG_GET
      case 0x9002: {  // IPCONFIG_SET
        // Both commands need a 40-byte payload, and any other length gets 0x8002 with an empty
        // reply. For SET, the mode bits at offset 12 are kept for LastIpSetModeBits.
        if (p.size() != 40) return 0x8002;
        if (c.code == 0x9002) lastSetBits_ = Load32(&p[12]);
        reply.assign(40, 0);
        Store16(&reply[2], macHigh);
        Store32(&reply[4], macLow);
        // The reply puts the MAC high word at 2–3 and the low word at 4–7, the supported modes 7
        // at 8–11 and the current mode bits at 12–15. The current address and mask follow at 16
        // and 20, and the persistent pair at 28 and 32.
        Store32(&reply[8], 7);
        Store32(&reply[12], ipModeBits_);
        // Addresses as they travel: 169.254.1.1/16 now, 10.0.0.9/8 kept.
        const uint8_t current[4] = {169, 254, 1, 1}, mask[4] = {255, 255, 0, 0};
        const uint8_t persistent[4] = {10, 0, 0, 9}, persistentMask[4] = {255, 0, 0, 0};
        std::memcpy(&reply[16], current, 4);
        std::memcpy(&reply[20], mask, 4);
        std::memcpy(&reply[28], persistent, 4);
        std::memcpy(&reply[32], persistentMask, 4);
        return 0;
      }
      default:
        return 0x8001;
    }
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  // These flags are atomic because the test sets them while Run reads them without taking the
  // lock.
  std::atomic<bool> silent_{false};
  std::atomic<bool> shortReads_{false};
  std::mutex lock_;
  // The maps, the IP mode words and commands_ are touched only under lock_. The one exception is
  // the constructor's register setup, which runs before the thread starts.
  std::map<uint32_t, uint32_t> regs_;
  std::map<uint32_t, uint16_t> failing_;
  // Sparse byte memory for READMEM and WRITEMEM, keyed by address.
  std::map<uint32_t, uint8_t> memory_;
  // The mode bits that IPCONFIG replies report until SetIpModeBits changes them.
  uint32_t ipModeBits_ = 4;
  uint32_t lastSetBits_ = 0xFFFFFFFF;
  std::vector<Command> commands_;
  std::thread thread_;
};
