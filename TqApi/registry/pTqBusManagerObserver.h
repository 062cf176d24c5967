// How the bus manager's notifier threads reach the camera manager: link
// events on the "GvPnPNotifier" thread (HandleBusEvent, TqLinkEvent kinds),
// camera events on the "GvEventNotifier" thread (HandleCameraEvent).
#pragma once

#include <cstdint>

#include "TqApi/gige/pTqEventNotifierObserver.h"
#include "TqApi/gige/transport/pTqPnPNotifierObserver.h"

class pTqBusManager;

class pTqBusManagerObserver : public pTqPnPNotifierObserver, public pTqEventNotifierObserver {
 public:
  ~pTqBusManagerObserver() override = default;
  // Room for a third kind of report; the camera manager has none.
  virtual void HandleBusReport(pTqBusManager* busManager, uint32_t kind, uint32_t value) {
    (void)busManager;
    (void)kind;
    (void)value;
  }
};
