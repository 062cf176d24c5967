// cTqEvent on a mutex and a condition variable.
#include "TqApi/runtime/cTqEvent.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "TqApi/api/cTqTraceScope.h"

struct cTqEvent::uRecord {
  mutable std::mutex mutex;
  std::condition_variable changed;
  bool set = false;
  uint32_t value = 0;
  // `set` for LookFor, which reads it without the mutex; written with it.
  std::atomic<bool> seen{false};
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
  record->seen.store(true, std::memory_order_release);
  record->changed.notify_all();
  return StatusOk;
}

StatusCode cTqEvent::Reset() {
  TQ_TRACE("cTqEvent::Reset");
  if (record == nullptr) return StatusPlatformFailure;
  std::lock_guard<std::mutex> hold(record->mutex);
  record->set = false;
  record->seen.store(false, std::memory_order_release);
  return StatusOk;
}

bool cTqEvent::LookFor(std::chrono::microseconds look) const {
  if (record == nullptr || look.count() <= 0) return false;
  // Checked without the mutex and without yielding: a thread that yields
  // hands its core to whatever else is runnable, a busy background program
  // too, for a whole time slice, which costs far more than the look saves.
  const auto until = std::chrono::steady_clock::now() + look;
  while (!record->seen.load(std::memory_order_acquire)) {
    if (std::chrono::steady_clock::now() >= until) return false;
  }
  // Seen while Signal may still hold the mutex: taking it once lets Signal
  // finish before the caller may destroy the event.
  std::lock_guard<std::mutex> hold(record->mutex);
  return record->set;
}

uint32_t cTqEvent::GetValue() const {
  if (record == nullptr) return 0;
  std::lock_guard<std::mutex> hold(record->mutex);
  return record->value;
}
