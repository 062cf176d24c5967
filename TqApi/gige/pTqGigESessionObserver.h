// Interface of the party a control session reports to (the GigE transport):
// its link came back or was lost, and the camera's events.
#pragma once

#include <cstdint>

#include "TqApi/gige/uEventRecord.h"

class cTqGigESession;

class pTqGigESessionObserver {
 public:
  virtual ~pTqGigESessionObserver() = default;
  // Called on the session's controller thread; the observer must not wait for
  // that controller (no synchronous request on the session, no destruction).
  virtual void HandleSessionPlugged(cTqGigESession* session) = 0;
  virtual void HandleSessionUnplugged(cTqGigESession* session) = 0;
  // Called on the session's event listener thread. The records are valid only
  // during the call.
  virtual void HandleSessionDeviceEvent(cTqGigESession* session, uint32_t eventId) = 0;
  virtual void HandleSessionDeviceEvents(cTqGigESession* session, const uEventRecord* records,
                                         uint32_t count) = 0;
};
