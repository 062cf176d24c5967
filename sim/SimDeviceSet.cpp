// Device lookup of the simulator.
#include "sim/SimDeviceSet.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

// Checks the new device against every stored one by name, wire MAC and current address. On the
// first clash it throws, and the device, still owned by the parameter, is destroyed with it.
SimDevice& SimDeviceSet::Add(std::unique_ptr<SimDevice> device) {
  for (const auto& d : devices_) {
    if (d->Name() == device->Name())
      throw std::invalid_argument("two devices are named " + device->Name());
    if (d->WireMac() == device->WireMac())
      throw std::invalid_argument("two devices have the MAC " + device->Profile().MacText());
    if (d->Address() == device->Address())
      throw std::invalid_argument("two devices have the address " +
                                  SimAddressText(device->Address()));
  }
  devices_.push_back(std::move(device));
  // The returned reference stays valid when the vector grows, because the vector moves only the
  // owning pointers, not the devices.
  return *devices_.back();
}

SimDevice* SimDeviceSet::ByAddress(uint32_t address) const {
  for (const auto& d : devices_) {
    if (d->Address() == address) return d.get();
  }
  return nullptr;
}

SimDevice* SimDeviceSet::ByHomeAddress(uint32_t address) const {
  for (const auto& d : devices_) {
    // Compares the profile's configured ip rather than Address(), so a device still matches after
    // its current address was changed.
    if (d->Profile().ip == address) return d.get();
  }
  return nullptr;
}

std::vector<SimDevice*> SimDeviceSet::Select(const nlohmann::json& selector,
                                             std::string* error) const {
  std::vector<SimDevice*> found;
  // A negative or out-of-range index, or a selector that is neither an integer nor a string,
  // matches nothing.
  if (selector.is_number_integer()) {
    const int64_t i = selector.get<int64_t>();
    if (i >= 0 && size_t(i) < devices_.size()) found.push_back(devices_[size_t(i)].get());
  } else if (selector.is_string()) {
    const std::string s = selector.get<std::string>();
    const auto address = SimParseAddress(s);
    const auto mac = SimDeviceProfile::ParseMac(s);
    for (const auto& d : devices_) {
      // Each device is tested once, so a device matching several criteria, such as its name and
      // its address, is listed only once.
      if (s == "*" || d->Name() == s || (address && d->Address() == *address) ||
          (mac && *mac == d->Profile().mac)) {
        found.push_back(d.get());
      }
    }
  }
  if (found.empty() && error) *error = "no device matches " + selector.dump();
  return found;
}
