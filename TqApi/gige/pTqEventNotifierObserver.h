// What the event notifier ("GvEventNotifier") calls on its own thread for
// every batch of camera events: the bus manager's observer implements it.
#pragma once

#include <cstdint>

#include "TqApi/gige/uEventRecord.h"

// The notifier's owner; only passed through.
class pTqBusManager;

class pTqEventNotifierObserver {
 public:
  virtual ~pTqEventNotifierObserver() = default;
  // `records` holds `count` (1 to 33) records, valid only during the call.
  virtual void HandleCameraEvent(pTqBusManager* busManager, uint32_t uniqueId,
                                 const uEventRecord* records, uint32_t count) = 0;
};
