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

  // Appends a frame to the queue; 1001 when it is queued already, 1003
  // without memory, 1004 once the loop is stopping.
  StatusCode Push(void* frame);
  // The frame is finished: it leaves the queue and is reported on the loop's
  // thread. 6 when it is not queued.
  StatusCode Finish(void* frame);
  // Every queued frame is finished, in queue order (dropping the queue).
  StatusCode FinishAll();
  // Nothing queued, nothing waiting to be reported, no report running.
  bool IsIdle();
  uint32_t Count();

 protected:
  StatusCode Looping(StatusCode status) override;
  StatusCode Ending(StatusCode status) override;

 private:
  pTqFrameLooperObserver* observer;
  // Under `lock`.
  std::deque<void*> queued;
  std::deque<void*> finished;
  bool reporting = false;
};
