// The tests' own bytes for talking to simulated devices: commands built and acknowledges
// read byte by byte, without the simulator's wire code, so a mistake there cannot hide.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace simtest {

using Bytes = std::vector<uint8_t>;

inline void Be16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
inline void Be32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}
inline uint16_t Get16(const Bytes& b, size_t at) {
  return uint16_t(b.at(at) << 8 | b.at(at + 1));
}
inline uint32_t Get32(const Bytes& b, size_t at) {
  return uint32_t(b.at(at)) << 24 | uint32_t(b.at(at + 1)) << 16 | uint32_t(b.at(at + 2)) << 8 |
         b.at(at + 3);
}
inline std::string Text(const Bytes& b, size_t at, size_t size) {
  std::string s;
  for (size_t i = at; i < at + size && b.at(i) != 0; ++i) s.push_back(char(b[i]));
  return s;
}

// A command: key 0x42, flags, code, payload length, request id, payload.
inline Bytes Command(uint8_t flags, uint16_t code, uint16_t id, const Bytes& payload = {}) {
  Bytes b = {0x42, flags};
  Be16(b, code);
  Be16(b, uint16_t(payload.size()));
  Be16(b, id);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

inline Bytes Discovery(uint16_t id, uint8_t flags = 0x11) {
  return Command(flags, 0x0002, id);
}

inline Bytes ReadReg(uint16_t id, std::initializer_list<uint32_t> addresses) {
  Bytes p;
  for (uint32_t a : addresses) Be32(p, a);
  return Command(0x01, 0x0080, id, p);
}

inline Bytes WriteReg(uint16_t id, std::initializer_list<std::pair<uint32_t, uint32_t>> writes) {
  Bytes p;
  for (auto [a, v] : writes) {
    Be32(p, a);
    Be32(p, v);
  }
  return Command(0x01, 0x0082, id, p);
}

inline Bytes ReadMem(uint16_t id, uint32_t address, uint16_t count) {
  Bytes p;
  Be32(p, address);
  Be16(p, 0);
  Be16(p, count);
  return Command(0x01, 0x0084, id, p);
}

struct Mac {
  uint16_t high;
  uint32_t low;
};

// Boot-loader command: VendorActionCmd or VendorStatusCmd with the 16-byte header.
inline Bytes Loader(uint16_t command, uint16_t id, Mac mac, uint32_t code, const Bytes& data = {},
                    uint8_t flags = 0x01, uint32_t key = 0xA73C) {
  Bytes p;
  Be32(p, key);
  Be16(p, 0);
  Be16(p, mac.high);
  Be32(p, mac.low);
  Be32(p, code);
  p.insert(p.end(), data.begin(), data.end());
  return Command(flags, command, id, p);
}
inline Bytes Action(uint16_t id, Mac mac, uint32_t code, const Bytes& data = {},
                    uint8_t flags = 0x01) {
  return Loader(0x8801, id, mac, code, data, flags);
}
inline Bytes Status(uint16_t id, Mac mac, uint32_t code) {
  return Loader(0x8803, id, mac, code);
}

inline Bytes IpConfigSet(uint16_t id, Mac mac, uint32_t mode, uint32_t ip, uint32_t maskValue,
                         uint32_t gateway) {
  Bytes p;
  Be16(p, 0);
  Be16(p, mac.high);
  Be32(p, mac.low);
  Be32(p, 0);
  Be32(p, mode);
  for (int i = 0; i < 3; ++i) Be32(p, 0);
  Be32(p, ip);
  Be32(p, maskValue);
  Be32(p, gateway);
  return Command(0x01, 0x9002, id, p);
}
inline Bytes IpConfigGet(uint16_t id, Mac mac) {
  Bytes p(40, 0);
  p[2] = uint8_t(mac.high >> 8);
  p[3] = uint8_t(mac.high);
  for (int i = 0; i < 4; ++i) p[4 + i] = uint8_t(mac.low >> (24 - 8 * i));
  return Command(0x01, 0x9000, id, p);
}

struct Ack {
  uint16_t status = 0;
  uint16_t code = 0;
  uint16_t id = 0;
  Bytes payload;
};

// An acknowledge whose length field matches its size; nullopt for anything else.
inline std::optional<Ack> ParseAck(const Bytes& d) {
  if (d.size() < 8 || d[0] == 0x42) return std::nullopt;
  if (Get16(d, 4) + 8u != d.size()) return std::nullopt;
  return Ack{Get16(d, 0), Get16(d, 2), Get16(d, 6), Bytes(d.begin() + 8, d.end())};
}

// Images as a maker would deliver them: a Uc image in chunk-chain form whose first chunk is
// the 36-byte information block, little-endian inside; and filler for the FPGA.
inline Bytes UcImage(uint32_t major, uint32_t minor, uint32_t build, uint32_t bodySize,
                     uint8_t fill) {
  Bytes b;
  auto le = [&b](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
  };
  le(36);
  le(0x100000);
  le(0xFFFFFFFF);
  le(major);
  le(minor);
  le(build);
  for (int i = 0; i < 5; ++i) le(0);
  le(bodySize);
  le(0x100100);
  for (uint32_t i = 0; i < bodySize; ++i) b.push_back(uint8_t(fill + i * 7));
  le(0);
  le(0);
  return b;
}
inline Bytes Filler(uint32_t size, uint8_t seed) {
  Bytes b(size);
  for (uint32_t i = 0; i < size; ++i) b[i] = uint8_t(seed ^ (i * 31 + (i >> 8)));
  return b;
}

// CRC-32 as zlib computes it, to compare with the simulator's flash checksums.
inline uint32_t Crc32(const Bytes& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t byte : data) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  return crc ^ 0xFFFFFFFFu;
}

}  // namespace simtest
