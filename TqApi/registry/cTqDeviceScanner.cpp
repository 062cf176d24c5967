// cTqDeviceScanner: every queued scan is taken at once, not in the worker's
// usual batches of five: a hundred cameras found in one discovery round
// would otherwise wait a back-log period for every five of them.
#include "TqApi/registry/cTqDeviceScanner.h"

#include <cstring>
#include <limits>
#include <new>

#include "TqApi/api/cTqTraceScope.h"
#include "TqApi/registry/pTqBusManager.h"
#include "TqApi/runtime/cTqMessage.h"

cTqDeviceScanner::cTqDeviceScanner(pTqBusManager* owner) : owner(owner) {
  TQ_TRACE("cTqDeviceScanner::cTqDeviceScanner");
  SetName("GvScanner");
  wakeBatch = std::numeric_limits<uint32_t>::max();
  tickBatch = std::numeric_limits<uint32_t>::max();
}

cTqDeviceScanner::~cTqDeviceScanner() {
  TQ_TRACE("cTqDeviceScanner::~cTqDeviceScanner");
  // The loop calls into this object: it must be over before the object goes.
  Stop();
  WaitFor(0);
}

StatusCode cTqDeviceScanner::Queue(int32_t kind, uint32_t uniqueId, uint32_t losses) {
  TQ_TRACE("cTqDeviceScanner::Queue");
  auto* message = new (std::nothrow) cTqMessage(kind, uniqueId, sizeof losses);
  if (message == nullptr) return StatusNoResources;
  StatusCode r = message->status;
  if (r == StatusOk) {
    std::memcpy(message->data, &losses, sizeof losses);
    r = Post(message);
  }
  if (r != StatusOk) delete message;
  return r;
}

StatusCode cTqDeviceScanner::HandleMessage(cTqMessage* message) {
  TQ_TRACE("cTqDeviceScanner::HandleMessage");
  // A stop waits for the scan in hand only, not for the whole queue.
  if (IsStopRequested()) return StatusOk;
  uint32_t losses = 0;
  if (message->data != nullptr && message->size == sizeof losses)
    std::memcpy(&losses, message->data, sizeof losses);
  owner->RunQueuedScan(message->type, message->param, losses);
  return StatusOk;
}

StatusCode cTqDeviceScanner::HandleError(StatusCode) {
  TQ_TRACE("cTqDeviceScanner::HandleError");
  return StatusOk;
}
