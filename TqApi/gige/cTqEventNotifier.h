// The event notifier ("GvEventNotifier"): the bus manager's thread that hands
// camera events to the application side, so that a slow application callback
// never holds up a camera's event listener.
#pragma once

#include <cstdint>

#include "TqApi/gige/pTqEventNotifierObserver.h"
#include "TqApi/gige/uEventRecord.h"
#include "TqApi/runtime/pTqDrone.h"

class pTqBusManager;

class cTqEventNotifier : public pTqDrone {
 public:
  static constexpr int32_t signalId = 1638;
  // Batches waiting for the observer at most; beyond it new events are
  // dropped. The listener accepts events from anyone on the network, so a
  // flood must not be able to grow this queue without bound.
  static constexpr uint32_t maxPending = 4096;

  // One batch: the events of one packet for one device (1064 bytes).
  struct uRecord {
    uint32_t uniqueId = 0;
    uint32_t count = 0;
    uEventRecord events[EventRecordsPerPacket];
  };
  static_assert(sizeof(uRecord) == 1064, "an event notifier record is 1064 bytes");

  // status StatusResources when the queue block cannot be allocated, else its
  // own status.
  cTqEventNotifier(pTqBusManager* owner, pTqEventNotifierObserver* observer);
  // Stops the thread if the owner has not; frees every record.
  ~cTqEventNotifier() override;

  // Queues the events of one packet for the observer (count capped at 33) and
  // wakes the thread. StatusOk, or StatusNoResources when no record can be
  // had (the events are dropped), StatusArgument for a null list with a
  // count.
  StatusCode Push(uint32_t uniqueId, const uEventRecord* records, uint32_t count);

  // Batches waiting and records kept for reuse.
  uint32_t PendingCount();
  uint32_t FreeCount();

  // Also seen at once by a delivery in progress, which then ends after the
  // current callback instead of emptying the queue first.
  StatusCode Stop() override;

 protected:
  StatusCode Starting() override;
  StatusCode Ending(StatusCode status) override;
  void HandleSignal(int32_t id) override;

 private:
  struct uQueueBlock;

  pTqBusManager* owner;
  pTqEventNotifierObserver* observer;
  uQueueBlock* block = nullptr;
};
