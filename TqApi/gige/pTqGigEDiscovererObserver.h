// What the discoverer tells its one observer (the GigE transport) about the
// devices it knows: found, gone, changed, reachable or not, announced.
#pragma once

#include <cstdint>

// The events of HandleDeviceChange, with the argument each carries.
namespace TqDeviceEvent {
// Boot announcement received; argument 0.
constexpr uint32_t Announced = 1;
// Found, or found again after being absent; its address (network order).
constexpr uint32_t Found = 2;
// Declared gone; 0.
constexpr uint32_t Gone = 4;
// IP settings of a present device changed; 0.
constexpr uint32_t IpChanged = 5;
// Control-channel privilege register changed; the new value.
constexpr uint32_t PrivilegeChanged = 6;
// User-defined name of a present device changed; 0.
constexpr uint32_t NameChanged = 7;
// Reachability changed: its address (network order) when now reachable, 0 when not.
constexpr uint32_t Reachability = 8;
}  // namespace TqDeviceEvent

class pTqGigEDiscovererObserver {
 public:
  virtual ~pTqGigEDiscovererObserver() = default;

  // Called on the discoverer's thread with the device-map lock released, so
  // the observer may call back into the discoverer. `id` is the device's
  // unique id (the low 24 bits of its MAC).
  virtual void HandleDeviceChange(uint32_t event, uint32_t id, uint32_t argument) = 0;
};
