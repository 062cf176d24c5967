// Event loop with a message queue taken in batches: five messages per
// wake-up, then five more each time the back-log period passes quietly,
// until the queue is empty. Handlers run without the loop's lock.
#pragma once

#include "TqApi/runtime/cTqMessageQueue.h"
#include "TqApi/runtime/cTqSignal.h"
#include "TqApi/runtime/pTqMultiplexer.h"

class pTqWorker : public pTqMultiplexer {
 public:
  // Id of the worker's own wake-up signal; owners give theirs other ids.
  static constexpr int32_t wakeId = 0;

  pTqWorker();
  ~pTqWorker() override;

  StatusCode Stop() override;
  // Here they set and read the back-log period.
  void SetTimeout(uint32_t milliseconds) override;
  uint32_t GetTimeout() override;
  StatusCode Starting() override;
  StatusCode Ending(StatusCode status) override;
  StatusCode Dispatch(StatusCode status, int32_t id, uint32_t kind) override;

  // Set `keep` to take the message over. A non-zero result stops the batch
  // and goes to HandleError.
  virtual StatusCode HandleMessage(cTqMessage* message) {
    (void)message;
    return StatusOk;
  }
  virtual void DiscardMessage(cTqMessage* message) { (void)message; }
  // The back-log tick: the next batch of left-over messages.
  virtual StatusCode HandleBacklog();
  virtual StatusCode HandleData(int32_t id) {
    (void)id;
    return StatusOk;
  }
  virtual StatusCode HandleTick(int32_t id) {
    (void)id;
    return StatusOk;
  }
  // A failed wait or message; a non-zero result ends the loop.
  virtual StatusCode HandleError(StatusCode status) { return status; }

  // StatusPlatformFailure when the loop is stopping, StatusNoResources when
  // the queue cannot grow (the caller then still owns the message); on
  // StatusOk the loop owns it.
  StatusCode Post(cTqMessage* message);
  uint32_t PendingCount();

 protected:
  // Handles up to `limit` messages; the result of the last one handled.
  StatusCode HandleBatch(uint32_t limit);

  cTqMessageQueue queue;
  cTqSignal wake{wakeId};
  std::atomic<uint32_t> backlogPeriod{250};
  uint32_t tickBatch = 5;
  uint32_t wakeBatch = 5;
  uint8_t keep = 0;
};
