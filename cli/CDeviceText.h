// How a device is named and described in text lines and JSON records, the
// same in every command.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "cli/CDeviceDirectory.h"

class CDeviceText {
 public:
  // "0x000001"
  static std::string HexId(uint32_t uniqueId);
  // "0x000001 (02-2152A-00042)": the start of every line about a device.
  static std::string Label(const tDevice& device);
  // "camera", "boot loader", "unreachable camera".
  static std::string ModeText(tDevice::tMode mode);
  // The JSON value of the mode: "camera", "bootloader", "unreachable".
  static std::string ModeKey(tDevice::tMode mode);
  // The device's JSON record (cli/README.md lists its fields).
  static nlohmann::ordered_json Json(const tDevice& device);
};
