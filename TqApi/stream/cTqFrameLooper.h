// The frame callback loop ("TqFmLoop"): holds the frames a camera queued,
// and on its own thread reports every finished frame, in the order they
// finished, and an empty queue. Whoever fills frames (a stream receiver)
// calls Finish; dropping the queue finishes every frame at once.
#pragma once

#include <cstdint>
#include <deque>

#include "TqApi/runtime/pTqLooper.h"
#include "TqApi/stream/pTqFrameLooperObserver.h"

class cTqFrameLooper : public pTqLooper {
 public:
  explicit cTqFrameLooper(pTqFrameLooperObserver* observer);
  ~cTqFrameLooper() override;

  // Appends a frame to the queue; StatusAlreadyActive when it is queued
  // already, StatusNoResources without memory, StatusPlatformFailure once the
  // loop is stopping.
  StatusCode Push(void* frame);
  // The frame is finished: it leaves the queue and is reported on the loop's
  // thread. StatusNoDevice when it is not queued.
  StatusCode Finish(void* frame);
  // Every queued frame is finished, in queue order (dropping the queue).
  StatusCode FinishAll();
  // Nothing queued, nothing waiting to be reported, no report running.
  bool IsIdle();
  uint32_t Count();
  // No report reaches the observer any more, from the next one on. For an
  // observer that goes away on the loop's own thread (from a report), where
  // it cannot wait for the loop to end.
  void Detach();

  // Takes over a looper whose owner went away on the loop's own thread: the
  // looper must be stopped and detached. It is deleted by a later LetGo or
  // Reap on another thread once its thread has ended, at the latest when the
  // program ends.
  static void LetGo(cTqFrameLooper* looper);
  // Deletes the loopers let go whose threads have ended.
  static void Reap();

 protected:
  StatusCode Looping(StatusCode status) override;
  StatusCode Ending(StatusCode status) override;

 private:
  // Under `lock`.
  pTqFrameLooperObserver* observer;
  std::deque<void*> queued;
  std::deque<void*> finished;
  bool reporting = false;
};
