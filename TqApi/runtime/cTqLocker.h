// Recursive lock of the library. Every lock of the library is one of these, so
// a handler running under its loop's lock may post, attach or detach freely.
#pragma once

#include <atomic>
#include <cstdint>

#include "TqApi/runtime/pTqBase.h"

class cTqLocker : public pTqBase {
 public:
  // status is StatusNoResources when the mutex cannot be allocated; the locker
  // must not be used then.
  cTqLocker();
  ~cTqLocker() override;

  // Blocking acquire; StatusOk, or StatusNoResources when the platform
  // raised a fault.
  StatusCode Lock();
  StatusCode Unlock();
  // Whether the last Lock or Unlock was a Lock. Not a nesting count and not
  // tied to the calling thread: it serves only the "must be locked" guards.
  bool IsLocked() const { return locked.load(std::memory_order_relaxed) == 1; }

 private:
  void* mutex;  // the platform mutex, kept out of this header
  // A single byte as the guard expects; atomic so that a guard reading it
  // from another thread is not a data race.
  std::atomic<uint8_t> locked{0};
};

// Holds a locker for the life of a scope.
class cTqAutoLock {
 public:
  explicit cTqAutoLock(cTqLocker& locker) : locker(locker) { locker.Lock(); }
  ~cTqAutoLock() { locker.Unlock(); }
  cTqAutoLock(const cTqAutoLock&) = delete;
  cTqAutoLock& operator=(const cTqAutoLock&) = delete;

 private:
  cTqLocker& locker;
};
