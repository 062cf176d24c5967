// How a simulated boot loader decides whether the Uc area holds a firmware it may start,
// and which firmware version that is: it looks for the image information block.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/SimFlash.h"

struct SimFirmwareVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;

  bool operator==(const SimFirmwareVersion&) const = default;
  // "1.42.19654", the form the cameras show in their device version.
  std::string Text() const;
  // Reads "major.minor.build"; nullopt for anything else.
  static std::optional<SimFirmwareVersion> Parse(const std::string& text);
};

class SimImageInfo {
 public:
  // The version in the Uc area's information block, or nullopt when no image is there. An
  // image is either a chunk chain (first chunk: the 36-byte block; ends with a zero-length
  // chunk inside the area) or a plain image whose block at offset 128 gives its size.
  static std::optional<SimFirmwareVersion> Parse(const SimFlash& flash);

  // Builds a Uc image in chunk-chain form with the given version and `bodySize` bytes of
  // filler derived from `seed`, as firmware would be delivered to a device.
  static std::vector<uint8_t> BuildUcImage(const SimFirmwareVersion& version, uint32_t bodySize,
                                           uint32_t seed);
  // Filler bytes for an FPGA image.
  static std::vector<uint8_t> BuildFpgaImage(uint32_t size, uint32_t seed);

  static constexpr uint32_t kInfoBlockSize = 36;
  static constexpr uint32_t kPlainInfoOffset = 128;
  static constexpr uint32_t kPlainSizeOffset = 152;
};
