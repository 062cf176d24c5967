// cTqFrameLooper: frames move from `queued` to `finished` on any thread and
// are reported on the loop's own thread without the lock, so a frame callback
// may queue the next frame at once.
#include "TqApi/stream/cTqFrameLooper.h"

#include <algorithm>
#include <new>
#include <vector>

#include "TqApi/api/cTqTraceScope.h"

namespace {

// Loopers let go by their owners, until their threads have ended. Made once
// and never freed: a looper still running at the program's end stays
// reachable from here.
// The lock is made on first use and never freed, so that the reaping at the
// program's end can still take it.
cTqLocker& LetGoLock() {
  static cTqLocker* lock = new cTqLocker;
  return *lock;
}
std::vector<cTqFrameLooper*>* letGo = nullptr;

// At the program's end the loopers let go whose threads have ended are
// deleted (their threads joined) too; one still running is left alone.
struct uLastReap {
  ~uLastReap() { cTqFrameLooper::Reap(); }
} lastReap;

}  // namespace

cTqFrameLooper::cTqFrameLooper(pTqFrameLooperObserver* observer) : observer(observer) {
  TQ_TRACE("cTqFrameLooper::cTqFrameLooper");
  SetName("TqFmLoop");
}

cTqFrameLooper::~cTqFrameLooper() {
  TQ_TRACE("cTqFrameLooper::~cTqFrameLooper");
}

StatusCode cTqFrameLooper::Push(void* frame) {
  TQ_TRACE("cTqFrameLooper::Push");
  cTqAutoLock hold(lock);
  if (IsStopRequested()) return StatusPlatformFailure;
  if (std::find(queued.begin(), queued.end(), frame) != queued.end() ||
      std::find(finished.begin(), finished.end(), frame) != finished.end())
    return StatusAlreadyActive;
  try {
    queued.push_back(frame);
  } catch (const std::bad_alloc&) {
    return StatusNoResources;
  }
  return StatusOk;
}

StatusCode cTqFrameLooper::Finish(void* frame) {
  TQ_TRACE("cTqFrameLooper::Finish");
  {
    cTqAutoLock hold(lock);
    auto at = std::find(queued.begin(), queued.end(), frame);
    if (at == queued.end()) return StatusNoDevice;
    try {
      finished.push_back(frame);
    } catch (const std::bad_alloc&) {
      return StatusNoResources;
    }
    queued.erase(at);
  }
  return Touch();
}

StatusCode cTqFrameLooper::FinishAll() {
  TQ_TRACE("cTqFrameLooper::FinishAll");
  {
    cTqAutoLock hold(lock);
    if (queued.empty()) return StatusOk;
    try {
      finished.insert(finished.end(), queued.begin(), queued.end());
    } catch (const std::bad_alloc&) {
      return StatusNoResources;
    }
    queued.clear();
  }
  return Touch();
}

bool cTqFrameLooper::IsIdle() {
  cTqAutoLock hold(lock);
  return queued.empty() && finished.empty() && !reporting;
}

uint32_t cTqFrameLooper::Count() {
  cTqAutoLock hold(lock);
  return static_cast<uint32_t>(queued.size() + finished.size());
}

void cTqFrameLooper::Detach() {
  TQ_TRACE("cTqFrameLooper::Detach");
  cTqAutoLock hold(lock);
  observer = nullptr;
}

void cTqFrameLooper::LetGo(cTqFrameLooper* looper) {
  TQ_TRACE("cTqFrameLooper::LetGo");
  {
    cTqAutoLock hold(LetGoLock());
    try {
      if (letGo == nullptr) letGo = new std::vector<cTqFrameLooper*>;
      letGo->push_back(looper);
    } catch (const std::bad_alloc&) {
      // Left to the program's end: never deleted while it may still run.
    }
  }
  Reap();
}

void cTqFrameLooper::Reap() {
  std::vector<cTqFrameLooper*> ended;
  {
    cTqAutoLock hold(LetGoLock());
    if (letGo == nullptr) return;
    const pTqThread* current = Current();
    for (auto it = letGo->begin(); it != letGo->end();) {
      // Not the looper whose own thread this is: it is still on its way out.
      if ((*it)->IsFinished() && *it != current) {
        ended.push_back(*it);
        it = letGo->erase(it);
      } else {
        ++it;
      }
    }
  }
  for (cTqFrameLooper* l : ended) delete l;
}

StatusCode cTqFrameLooper::Looping(StatusCode status) {
  TQ_TRACE("cTqFrameLooper::Looping");
  (void)status;
  bool reported = false;
  pTqFrameLooperObserver* to = nullptr;
  for (;;) {
    void* frame = nullptr;
    {
      cTqAutoLock hold(lock);
      if (finished.empty()) {
        // The queue ran empty with this turn's reports: say so once, still
        // counted as busy so that nobody sees the queue idle before it is told.
        if (!reported || !queued.empty()) {
          reporting = false;
          return StatusOk;
        }
        break;
      }
      frame = finished.front();
      finished.pop_front();
      reporting = true;
      to = observer;
    }
    // The observer may detach itself during this report (it went away).
    if (to != nullptr) to->HandleFrameDone(frame);
    reported = true;
  }
  {
    cTqAutoLock hold(lock);
    to = observer;
  }
  if (to != nullptr) to->HandleQueueEmpty();
  cTqAutoLock hold(lock);
  reporting = false;
  return StatusOk;
}

StatusCode cTqFrameLooper::Ending(StatusCode status) {
  TQ_TRACE("cTqFrameLooper::Ending");
  // Frames still held when the loop ends are not reported: their owner is
  // going away.
  cTqAutoLock hold(lock);
  queued.clear();
  finished.clear();
  reporting = false;
  return status;
}
