// Threads on pthreads. A thread can be joined with a time-out through a
// completion flag and a condition variable; the pthread itself is joined
// once the flag says the body has returned.
#include "TqApi/runtime/pTqThread.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "TqApi/api/cTqTraceScope.h"

struct pTqThread::uRecord {
  pthread_t handle{};
  bool hasHandle = false;
  uint32_t id = 0;
  const char* name = nullptr;
  std::mutex mutex;
  std::condition_variable changed;
  bool ended = false;    // the body has returned; guarded by mutex
  bool idKnown = false;  // the new thread has published its id; guarded by mutex
};

namespace {
// The thread-local slot: the thread object whose body runs here.
thread_local pTqThread* currentThread = nullptr;
}  // namespace

pTqThread::pTqThread() : record(new (std::nothrow) uRecord) {
  if (record == nullptr) status = StatusNoResources;
}

pTqThread::~pTqThread() {
  if (record == nullptr) return;
  if (record->hasHandle) {
    // Owners stop and join before destroying; this only covers a body that
    // is about to return. A stopped thread is not waited for past one poll.
    std::unique_lock<std::mutex> hold(record->mutex);
    do {
      if (record->changed.wait_for(hold, std::chrono::milliseconds(250),
                                   [this] { return record->ended; }))
        break;
    } while (!IsFinished() && !IsStopRequested());
    hold.unlock();
    ReleaseHandle();
  }
  delete record;
}

void pTqThread::ReleaseHandle() {
  if (!record->hasHandle) return;
  bool ended;
  {
    std::lock_guard<std::mutex> hold(record->mutex);
    ended = record->ended;
  }
  // A body that has returned is a moment from its end: join it. One still
  // running is let go (its owner broke the stop-and-join rule).
  if (ended)
    pthread_join(record->handle, nullptr);
  else
    pthread_detach(record->handle);
  record->hasHandle = false;
}

void* pTqThread::_ThreadFunction(void* thread) {
  pTqThread* self = static_cast<pTqThread*>(thread);
  uRecord* record = self->record;
  currentThread = self;
  {
    std::lock_guard<std::mutex> hold(record->mutex);
    record->id = CurrentId();
    record->idKnown = true;
    if (record->name != nullptr) {
      // The system keeps 15 characters and refuses longer names outright.
      char shortName[16] = {};
      for (size_t i = 0; i < sizeof shortName - 1 && record->name[i] != '\0'; ++i)
        shortName[i] = record->name[i];
      pthread_setname_np(pthread_self(), shortName);
    }
  }
  record->changed.notify_all();

  StatusCode result = self->Body();

  self->finished.store(1, std::memory_order_release);
  currentThread = nullptr;
  {
    // The owner may destroy the object as soon as WaitFor sees this.
    std::lock_guard<std::mutex> hold(record->mutex);
    record->ended = true;
    record->changed.notify_all();
  }
  return reinterpret_cast<void*>(static_cast<uintptr_t>(result));
}

StatusCode pTqThread::Start() {
  TQ_TRACE("pTqThread::Start");
  if (record == nullptr) return StatusNoResources;
  if (record->hasHandle && IsAlive()) return StatusAlreadyActive;
  ReleaseHandle();
  stopRequested.store(0, std::memory_order_release);
  finished.store(0, std::memory_order_release);
  {
    std::lock_guard<std::mutex> hold(record->mutex);
    record->ended = false;
    record->idKnown = false;
  }
  int error = pthread_create(&record->handle, nullptr, &pTqThread::_ThreadFunction, this);
  if (error != 0) return StatusFromErrno(error);
  record->hasHandle = true;
  // GetId must be right as soon as Start returns.
  std::unique_lock<std::mutex> hold(record->mutex);
  record->changed.wait(hold, [this] { return record->idKnown; });
  return StatusOk;
}

StatusCode pTqThread::Stop() {
  TQ_TRACE("pTqThread::Stop");
  return StatusNotSupported;
}

StatusCode pTqThread::WaitFor(uint32_t milliseconds) {
  TQ_TRACE("pTqThread::WaitFor");
  if (record == nullptr || !record->hasHandle) return StatusOk;
  std::unique_lock<std::mutex> hold(record->mutex);
  if (milliseconds == 0) {
    record->changed.wait(hold, [this] { return record->ended; });
    return StatusOk;
  }
  bool ended = record->changed.wait_for(hold, std::chrono::milliseconds(milliseconds),
                                        [this] { return record->ended; });
  return ended ? StatusOk : StatusTimeout;
}

StatusCode pTqThread::Body() {
  return StatusOk;
}

bool pTqThread::IsAlive() {
  TQ_TRACE("pTqThread::IsAlive");
  if (record == nullptr || !record->hasHandle) return false;
  std::lock_guard<std::mutex> hold(record->mutex);
  if (record->ended) {
    finished.store(1, std::memory_order_release);
    return false;
  }
  return true;
}

uint32_t pTqThread::GetId() const {
  if (record == nullptr) return 0;
  std::lock_guard<std::mutex> hold(record->mutex);
  return record->id;
}

void pTqThread::SetName(const char* name) {
  if (record == nullptr) return;
  std::lock_guard<std::mutex> hold(record->mutex);
  record->name = name;
}

const char* pTqThread::GetName() const {
  if (record == nullptr) return nullptr;
  std::lock_guard<std::mutex> hold(record->mutex);
  return record->name;
}

pTqThread* pTqThread::Current() {
  return currentThread;
}

uint32_t pTqThread::CurrentId() {
  return static_cast<uint32_t>(syscall(SYS_gettid));
}
