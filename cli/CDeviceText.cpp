// Device labels and JSON records.
#include "cli/CDeviceText.h"

#include <cstdio>

namespace {

// Missing values become JSON null rather than being omitted, so every record carries the same
// keys.
nlohmann::ordered_json AddressOrNull(const std::optional<uint32_t>& address) {
  if (!address) return nullptr;
  return CAddressCheck::AddressText(*address);
}

}  // namespace

std::string CDeviceText::HexId(uint32_t uniqueId) {
  char text[16];
  // Zero-padded to six upper-case hex digits: 1 becomes "0x000001". A larger value prints more
  // digits.
  std::snprintf(text, sizeof text, "0x%06X", uniqueId);
  return text;
}

std::string CDeviceText::Label(const tDevice& device) {
  // For example, id 1 with an empty serial gives "0x000001 (no serial)".
  return HexId(device.uniqueId) + " (" + (device.serial.empty() ? "no serial" : device.serial) +
         ")";
}

// Text for people. ModeKey below gives the JSON value, and both return "" for a value outside the
// enum.
std::string CDeviceText::ModeText(tDevice::tMode mode) {
  switch (mode) {
    case tDevice::tMode::Camera:
      return "camera";
    case tDevice::tMode::BootLoader:
      return "boot loader";
    case tDevice::tMode::Unreachable:
      return "unreachable camera";
  }
  return "";
}

std::string CDeviceText::ModeKey(tDevice::tMode mode) {
  switch (mode) {
    case tDevice::tMode::Camera:
      return "camera";
    case tDevice::tMode::BootLoader:
      return "bootloader";
    case tDevice::tMode::Unreachable:
      return "unreachable";
  }
  return "";
}

nlohmann::ordered_json CDeviceText::Json(const tDevice& device) {
  // ordered_json keeps keys in insertion order, so records list their fields in the order assigned
  // below.
  nlohmann::ordered_json record;
  record["uniqueId"] = device.uniqueId;
  record["uniqueIdHex"] = HexId(device.uniqueId);
  record["serial"] = device.serial;
  record["displayName"] = device.displayName;
  record["mode"] = ModeKey(device.mode);
  record["mac"] = device.mac ? nlohmann::ordered_json(CAddressCheck::MacText(*device.mac))
                             : nlohmann::ordered_json(nullptr);
  record["address"] = AddressOrNull(device.address);
  record["subnetMask"] = AddressOrNull(device.mask);
  // A gateway of 0 means none and is written as null, just like a missing one.
  record["gateway"] = device.gateway && *device.gateway != 0 ? AddressOrNull(device.gateway)
                                                             : nlohmann::ordered_json(nullptr);
  record["adapter"] = device.adapter.empty() ? nlohmann::ordered_json(nullptr)
                                             : nlohmann::ordered_json(device.adapter);
  const std::string part = device.PartText();
  record["part"] = part.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(part);
  record["status"] = device.status;
  // The firmware the catalogue offers, next to firmwareCurrent, the version the camera reported.
  record["firmwareAvailable"] = device.bundle != nullptr
                                    ? nlohmann::ordered_json(device.bundle->FirmwareVersionText())
                                    : nlohmann::ordered_json(nullptr);
  record["firmwareCurrent"] =
      device.firmware ? nlohmann::ordered_json(*device.firmware) : nlohmann::ordered_json(nullptr);
  return record;
}
