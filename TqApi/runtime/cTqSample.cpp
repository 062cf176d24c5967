// cTqSample: a std::deque under the sample's own locker.
#include "TqApi/runtime/cTqSample.h"

#include <deque>
#include <new>

#include "TqApi/api/cTqTraceScope.h"

struct cTqSample::uList {
  cTqLocker lock;
  std::deque<uint32_t> values;
};

// When the eventfd failed, `list` stays null: Push then returns StatusNoResources, and Pop and
// Peek return StatusNoDevice.
cTqSample::cTqSample(int32_t id) : cTqSignal(id) {
  TQ_TRACE("cTqSample::cTqSample");
  if (status != StatusOk) return;
  list = new (std::nothrow) uList;
  // A locker that could not allocate its mutex passes its status up; the list itself is still
  // deleted by the destructor.
  if (list == nullptr)
    status = StatusNoResources;
  else if (list->lock.status != StatusOk)
    status = list->lock.status;
}

cTqSample::~cTqSample() {
  delete list;
}

StatusCode cTqSample::Push(uint32_t value) {
  TQ_TRACE("cTqSample::Push");
  if (list == nullptr) return StatusNoResources;
  cTqAutoLock hold(list->lock);
  try {
    list->values.push_back(value);
  } catch (...) {
    return StatusNoResources;
  }
  // Signal comes after the value is queued, still under the lock, so a woken consumer finds it. A
  // failed Signal leaves the value queued.
  return Signal() == StatusOk ? StatusOk : StatusNoResources;
}

StatusCode cTqSample::Pop(uint32_t& value) {
  TQ_TRACE("cTqSample::Pop");
  if (list == nullptr) return StatusNoDevice;
  cTqAutoLock hold(list->lock);
  // An empty list and a missing list give the same StatusNoDevice.
  if (list->values.empty()) return StatusNoDevice;
  value = list->values.front();
  list->values.pop_front();
  return StatusOk;
}

StatusCode cTqSample::Peek(uint32_t& value) {
  TQ_TRACE("cTqSample::Peek");
  if (list == nullptr) return StatusNoDevice;
  cTqAutoLock hold(list->lock);
  if (list->values.empty()) return StatusNoDevice;
  value = list->values.front();
  return StatusOk;
}
