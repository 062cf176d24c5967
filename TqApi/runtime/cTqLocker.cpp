// Recursive lock on a heap-allocated std::recursive_mutex.
#include "TqApi/runtime/cTqLocker.h"

#include <mutex>
#include <new>

// Lock and Unlock are not traced: the trace log itself writes under a
// locker, and they sit on every hot path of the library.

cTqLocker::cTqLocker() : mutex(new (std::nothrow) std::recursive_mutex) {
  if (mutex == nullptr) status = StatusNoResources;
}

cTqLocker::~cTqLocker() {
  delete static_cast<std::recursive_mutex*>(mutex);
}

StatusCode cTqLocker::Lock() {
  try {
    static_cast<std::recursive_mutex*>(mutex)->lock();
  } catch (...) {
    return StatusNoResources;
  }
  locked.store(1, std::memory_order_relaxed);
  return StatusOk;
}

StatusCode cTqLocker::Unlock() {
  locked.store(0, std::memory_order_relaxed);
  try {
    static_cast<std::recursive_mutex*>(mutex)->unlock();
  } catch (...) {
    return StatusNoResources;
  }
  return StatusOk;
}
