// The firmware catalogue: every bundle of the blob in blob order (invalid ones
// as empty bundles), read once at start-up and only read afterwards, and the
// rule that picks the bundle for a camera's parts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "catalogue/CFirmwareBundle.h"

class CFirmwareCatalogue {
 public:
  CFirmwareCatalogue() = default;

  // Builds a catalogue from a blob. Every bundle copies its bytes, so the blob
  // may be released afterwards. Never reads outside [blob, blob + length).
  static CFirmwareCatalogue Read(const unsigned char* blob, std::size_t length);

  // The bundle holding the firmware for a camera with these parts, or null.
  // Bundles are tried in catalogue order; within a bundle a variant record
  // (only when variantPartNumber is not 0) or else a base record must equal
  // the camera's part exactly.
  const CFirmwareBundle* Find(std::uint32_t basePartClass, std::uint32_t basePartNumber,
                              std::uint32_t basePartVersion, std::uint32_t variantPartClass,
                              std::uint32_t variantPartNumber,
                              std::uint32_t variantPartVersion) const;

  const std::vector<CFirmwareBundle>& Bundles() const { return bundles_; }
  std::size_t Size() const { return bundles_.size(); }
  bool Empty() const { return bundles_.empty(); }
  const CFirmwareBundle& operator[](std::size_t index) const { return bundles_[index]; }
  std::vector<CFirmwareBundle>::const_iterator begin() const { return bundles_.begin(); }
  std::vector<CFirmwareBundle>::const_iterator end() const { return bundles_.end(); }

 private:
  std::vector<CFirmwareBundle> bundles_;
};
