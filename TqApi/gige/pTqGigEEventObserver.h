// Interface through which an event listener hands the camera's events to its
// session.
#pragma once

#include <cstdint>

#include "TqApi/gige/uEventRecord.h"

class pTqGigEEventObserver {
 public:
  virtual ~pTqGigEEventObserver() = default;
  // An event id injected into the listener (not received from the camera).
  virtual void HandleDeviceEvent(uint32_t eventId) = 0;
  // The events of one packet, 1 to 33 records, valid only during the call.
  virtual void HandleDeviceEvents(const uEventRecord* records, uint32_t count) = 0;
};
