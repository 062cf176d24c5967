// cTqEvent on a mutex and a condition variable.
#include "TqApi/runtime/cTqEvent.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "TqApi/api/cTqTraceScope.h"

struct cTqEvent::uRecord {
  mutable std::mutex mutex;
  std::condition_variable changed;
  bool set = false;
  uint32_t value = 0;
};

cTqEvent::cTqEvent() : record(new (std::nothrow) uRecord) {
  if (record == nullptr) status = StatusNoResources;
}

cTqEvent::~cTqEvent() {
  delete record;
}

StatusCode cTqEvent::WaitFor(uint32_t milliseconds, uint32_t* value) {
  TQ_TRACE("cTqEvent::WaitFor");
  if (record == nullptr) return StatusPlatformFailure;
  std::unique_lock<std::mutex> hold(record->mutex);
  if (milliseconds == 0) {
    record->changed.wait(hold, [this] { return record->set; });
  } else if (!record->changed.wait_for(hold, std::chrono::milliseconds(milliseconds),
                                       [this] { return record->set; })) {
    return StatusTimeout;
  }
  if (value != nullptr) *value = record->value;
  return StatusOk;
}

StatusCode cTqEvent::Signal(uint32_t value) {
  TQ_TRACE("cTqEvent::Signal");
  if (record == nullptr) return StatusPlatformFailure;
  // Notified under the mutex: a waiter that returns at once may destroy the
  // event (Send's event lives on the sender's stack).
  std::lock_guard<std::mutex> hold(record->mutex);
  record->value = value;
  record->set = true;
  record->changed.notify_all();
  return StatusOk;
}

StatusCode cTqEvent::Reset() {
  TQ_TRACE("cTqEvent::Reset");
  if (record == nullptr) return StatusPlatformFailure;
  std::lock_guard<std::mutex> hold(record->mutex);
  record->set = false;
  return StatusOk;
}

bool cTqEvent::LookFor(std::chrono::microseconds look) const {
  if (record == nullptr || look.count() <= 0) return false;
  const auto until = std::chrono::steady_clock::now() + look;
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(record->mutex);
      if (record->set) return true;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::yield();
  }
}

uint32_t cTqEvent::GetValue() const {
  if (record == nullptr) return 0;
  std::lock_guard<std::mutex> hold(record->mutex);
  return record->value;
}
