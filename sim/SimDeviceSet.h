// The devices one simulator serves, and how control commands and datagrams find them: by
// name, MAC, address or position.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "sim/SimDevice.h"

class SimDeviceSet {
 public:
  // Takes the device; throws std::invalid_argument when its name, MAC or address is taken.
  SimDevice& Add(std::unique_ptr<SimDevice> device);

  size_t Size() const { return devices_.size(); }
  SimDevice& At(size_t index) { return *devices_[index]; }
  const SimDevice& At(size_t index) const { return *devices_[index]; }

  // The device answering at `address` (its current address), or nullptr.
  SimDevice* ByAddress(uint32_t address) const;
  // The device set up with `address` (before any change of its IP settings), or nullptr.
  SimDevice* ByHomeAddress(uint32_t address) const;

  // Devices named by a selector: "*" (all), a name, a MAC text, an address text or a
  // 0-based index. Empty with `error` set when nothing matches.
  std::vector<SimDevice*> Select(const nlohmann::json& selector, std::string* error) const;

 private:
  std::vector<std::unique_ptr<SimDevice>> devices_;
};
