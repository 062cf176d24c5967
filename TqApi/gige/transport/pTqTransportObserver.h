// Interface of the one party the transport reports device changes to: the
// bus manager. The events and what their argument carries are listed here.
#pragma once

#include <cstdint>

#include "TqApi/gige/uEventRecord.h"

// Transport events, as HandleTransportEvent receives them.
namespace TqTransportEvent {
// Device found; argument: its IPv4 address, network order.
constexpr uint32_t EventSessionFound = 0;
// Device plugged back or reachable again; argument 0 (or the discoverer's).
constexpr uint32_t EventSessionReachable = 1;
// Device unplugged: gone, unreachable, or its session lost the link; 0.
constexpr uint32_t EventDeviceLost = 2;
// Control-channel access changed; argument: the TQ_ACCESS_* bits the
// device's privilege leaves (AccessForPrivilege, TqBootstrapRegisters.h):
// DeviceAccess::MonitorOnly while another application controls it,
// DeviceAccess::Full when free.
constexpr uint32_t EventAccessChanged = 4;
// A boot loader announced itself and was (maybe) captured; 0.
constexpr uint32_t EventUploadFound = 5;
// Identity (user-defined name) changed; argument: pointer to the device's
// 248-byte discovery data (const uDiscoveryData*, numeric fields in host
// order; the name is its userDefinedName), valid during the call only.
constexpr uint32_t EventNameChanged = 6;
// Camera events from a control session; argument: pointer to a
// uTransportDeviceEvents, valid during the call only.
constexpr uint32_t EventDeviceEvent = 7;
// Reachability changed; argument: the IPv4 address (network order) when now
// reachable, 0 when not.
constexpr uint32_t EventSessionAnswered = 8;
}  // namespace TqTransportEvent

// What EventDeviceEvent points to: the events of one packet of one device.
struct uTransportDeviceEvents {
  const uEventRecord* records;
  uint32_t count;
};

class pTqTransportObserver {
 public:
  virtual ~pTqTransportObserver() = default;
  // Runs on the thread that noticed the change: the discoverer's
  // ("GvDiscoverer") for discovery, ping and announcement events, a
  // session's controller ("GvCtrler") for link changes, a session's listener
  // ("GvLister") for camera events. The transport's lock is not held, so the
  // observer may call the transport back.
  virtual void HandleTransportEvent(uint32_t event, uint32_t id, uintptr_t argument) = 0;
};
