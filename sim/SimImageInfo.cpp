// Image information block reader and image builder of the simulated boot loaders.
#include "sim/SimImageInfo.h"

#include <cstdio>

namespace {

// Images are little-endian inside, unlike the wire.
uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void PutLe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

std::optional<uint32_t> ReadLe32(const SimFlash& flash, uint32_t offset) {
  uint8_t b[4];
  if (!flash.Read(SimFlash::Area::Uc, offset, b)) return std::nullopt;
  return Le32(b);
}

SimFirmwareVersion VersionAt(const SimFlash& flash, uint32_t blockOffset) {
  uint8_t b[16];
  flash.Read(SimFlash::Area::Uc, blockOffset, b);
  return SimFirmwareVersion{Le32(b + 4), Le32(b + 8), Le32(b + 12)};
}

}  // namespace

std::string SimFirmwareVersion::Text() const {
  char text[40];
  std::snprintf(text, sizeof text, "%u.%02u.%02u", major, minor, build);
  return text;
}

std::optional<SimFirmwareVersion> SimFirmwareVersion::Parse(const std::string& text) {
  unsigned a, b, c;
  char tail;
  if (std::sscanf(text.c_str(), "%u.%u.%u%c", &a, &b, &c, &tail) != 3) return std::nullopt;
  return SimFirmwareVersion{a, b, c};
}

std::optional<SimFirmwareVersion> SimImageInfo::Parse(const SimFlash& flash) {
  const uint32_t area = flash.Size(SimFlash::Area::Uc);

  // Chunk chain: walk the headers; every step moves forward by at least 8 bytes, so the
  // walk ends within area / 8 steps. A plain image never starts with the value 36 (it starts
  // with code), so a chain that breaks off is no image at all.
  if (auto first = ReadLe32(flash, 0); first && *first == kInfoBlockSize) {
    uint64_t at = 0;
    while (at + 8 <= area) {
      const uint32_t length = *ReadLe32(flash, uint32_t(at));
      if (length == 0) return VersionAt(flash, 8);
      at += 8 + uint64_t(length);
    }
    return std::nullopt;
  }

  // Plain image: its size, kept in the block, must cover the block and fit the area.
  if (auto size = ReadLe32(flash, kPlainSizeOffset);
      size && *size >= kPlainInfoOffset + kInfoBlockSize && *size <= area) {
    return VersionAt(flash, kPlainInfoOffset);
  }
  return std::nullopt;
}

std::vector<uint8_t> SimImageInfo::BuildUcImage(const SimFirmwareVersion& version,
                                                uint32_t bodySize, uint32_t seed) {
  std::vector<uint8_t> out;
  out.reserve(8 + kInfoBlockSize + 8 + bodySize + 8);
  PutLe32(out, kInfoBlockSize);
  PutLe32(out, 0x100000);
  PutLe32(out, 0xFFFFFFFFu);
  PutLe32(out, version.major);
  PutLe32(out, version.minor);
  PutLe32(out, version.build);
  for (int i = 0; i < 5; ++i) PutLe32(out, 0);
  if (bodySize > 0) {
    PutLe32(out, bodySize);
    PutLe32(out, 0x100100);
    uint32_t x = seed * 2654435761u + 1;
    for (uint32_t i = 0; i < bodySize; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      out.push_back(uint8_t(x));
    }
  }
  PutLe32(out, 0);
  PutLe32(out, 0);
  return out;
}

std::vector<uint8_t> SimImageInfo::BuildFpgaImage(uint32_t size, uint32_t seed) {
  std::vector<uint8_t> out(size);
  uint32_t x = seed * 40503u + 7;
  for (auto& b : out) {
    x = x * 1664525u + 1013904223u;
    b = uint8_t(x >> 24);
  }
  return out;
}
