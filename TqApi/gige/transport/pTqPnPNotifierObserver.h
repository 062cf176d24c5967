// What the "GvPnPNotifier" worker calls on its own thread for every link event
// the bus manager posts to it: the bus manager's observer (the camera manager)
// implements it.
#pragma once

#include <cstdint>

// The notifier's owner; only passed through.
class pTqBusManager;

// The link events the bus manager posts, as message types.
namespace TqLinkEvent {
constexpr uint32_t LinkCameraArrived = 0;
constexpr uint32_t LinkCameraLeft = 1;
constexpr uint32_t LinkLoaderArrived = 2;
}  // namespace TqLinkEvent

class pTqPnPNotifierObserver {
 public:
  virtual ~pTqPnPNotifierObserver() = default;
  // On the notifier's thread, one event at a time in the order of the
  // notifier's queue. The observer may call back into the library freely.
  virtual void HandleBusEvent(pTqBusManager* busManager, uint32_t linkEvent, uint32_t uniqueId) = 0;
};
