// The "GvCleanr" worker: closes and deletes loader sessions off their own
// thread. A loader session learns of its lost device on its controller's
// thread, which cannot stop and destroy itself; the transport hands such
// sessions (and, at shutdown, every loader session nobody holds) to this
// worker instead.
#pragma once

#include <atomic>
#include <cstdint>

#include "TqApi/runtime/pTqWorker.h"

class pTqUpload;

class cTqGigECleaner : public pTqWorker {
 public:
  static constexpr int32_t messageDispose = 1;
  static constexpr uint8_t messagePriority = 255;

  // Names the thread; the transport starts it.
  cTqGigECleaner();
  // Stops the thread if the owner has not; sessions still queued are
  // disposed of on the way out.
  ~cTqGigECleaner() override;

  // Queues the session for closing and deleting on this worker's thread.
  // On StatusOk the worker owns it; otherwise (StatusNoResources no memory,
  // StatusPlatformFailure the worker is stopping) the caller keeps it.
  StatusCode Dispose(pTqUpload* session);

  // Sessions closed and deleted so far (for the transport's tests).
  uint32_t DisposedCount() const { return disposed.load(std::memory_order_acquire); }

 protected:
  StatusCode Starting() override;
  StatusCode Ending(StatusCode status) override;
  StatusCode HandleMessage(cTqMessage* message) override;
  // A session still queued when the worker stops is disposed of all the
  // same: nobody else knows it any more, and its controller thread would go
  // on reporting to a transport that is about to go.
  void DiscardMessage(cTqMessage* message) override;
  // Neither a failed wait nor a failed message ends the loop.
  StatusCode HandleError(StatusCode status) override;

 private:
  // Closes the session when it is open, then deletes it.
  void Finish(const cTqMessage& message);

  std::atomic<uint32_t> disposed{0};
};
