// The "GvScanner" worker: reads the records of cameras that were found or
// answer again, on a thread of its own. A scan is a whole monitoring open
// with a dozen reads; a camera that falls silent in the middle of one keeps
// its thread waiting for every retransmission. On the discoverer's thread
// that wait would stop discovery, pings and announcements for every other
// device, so the discoverer only queues the scan here.
#pragma once

#include <cstdint>

#include "TqApi/runtime/pTqWorker.h"

class pTqBusManager;

class cTqDeviceScanner : public pTqWorker {
 public:
  // What a queued scan is for (message types).
  static constexpr int32_t ScanFound = 0;     // found: scanned again, arrival told if reachable
  static constexpr int32_t ScanAnswered = 1;  // answering again: scanned unless seen, arrival told

  // Names the thread; the owner starts it and stops it.
  explicit cTqDeviceScanner(pTqBusManager* owner);
  // Stops the thread if the owner has not; scans still queued are dropped.
  ~cTqDeviceScanner() override;

  // Queues one scan; `losses` is the record's count of losses when the
  // event came (a loss after it cancels the arrival). StatusOk when queued;
  // otherwise (no memory, the worker stopping) nothing is queued and the
  // caller may scan itself.
  StatusCode Queue(int32_t kind, uint32_t uniqueId, uint32_t losses);

 protected:
  StatusCode HandleMessage(cTqMessage* message) override;
  // Neither a failed wait nor a failed message ends the loop.
  StatusCode HandleError(StatusCode status) override;

 private:
  pTqBusManager* const owner;
};
