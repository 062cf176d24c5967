// The "GvPnPNotifier" worker: delivers the bus manager's link events to the
// bus manager's observer on a thread of its own, so that the application's
// link callbacks never run on the discoverer's or a controller's thread.
#pragma once

#include <cstdint>

#include "TqApi/gige/transport/pTqPnPNotifierObserver.h"
#include "TqApi/runtime/pTqWorker.h"

class cTqPnPNotifier : public pTqWorker {
 public:
  // Priority of every link-event message.
  static constexpr uint8_t messagePriority = 255;

  // Names the thread; the owner starts it and stops it.
  cTqPnPNotifier(pTqBusManager* owner, pTqPnPNotifierObserver* observer);
  // Stops the thread if the owner has not; events still queued are dropped.
  ~cTqPnPNotifier() override;

  // Queues one link event (TqLinkEvent) for the observer. A failure (no
  // memory, the worker stopping) loses the event without a report.
  void Notify(uint32_t event, uint32_t uniqueId);

 protected:
  StatusCode Starting() override;
  StatusCode Ending(StatusCode status) override;
  StatusCode HandleMessage(cTqMessage* message) override;
  // Neither a failed wait nor a failed message ends the loop.
  StatusCode HandleError(StatusCode status) override;

 private:
  pTqBusManager* const owner;
  pTqPnPNotifierObserver* const observer;
};
