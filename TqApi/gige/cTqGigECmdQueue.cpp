// cTqGigECmdQueue: the standard heap discipline (Push sifts up, Pop moves the
// last record to the top and sifts it down) over a vector of record pointers.
#include "TqApi/gige/cTqGigECmdQueue.h"

#include <algorithm>
#include <new>

#include "TqApi/api/cTqTraceScope.h"
#include "TqApi/gige/TqGvcpStatus.h"

namespace {
bool LowerPriority(const cTqGigECmdQueue::uCommand* a, const cTqGigECmdQueue::uCommand* b) {
  return a->priority < b->priority;
}
}  // namespace

cTqGigECmdQueue::cTqGigECmdQueue() {
  TQ_TRACE("cTqGigECmdQueue::cTqGigECmdQueue");
  try {
    heap.reserve(16);
  } catch (...) {
    status = StatusNoResources;
  }
}

cTqGigECmdQueue::~cTqGigECmdQueue() {
  TQ_TRACE("cTqGigECmdQueue::~cTqGigECmdQueue");
  for (uCommand* c : heap) {
    if (c->event != nullptr)
      c->event->Signal(GvcpStatus::NO_MSG);  // the waiting requester frees it
    else
      delete c;
  }
}

StatusCode cTqGigECmdQueue::Push(uCommand* command) {
  TQ_TRACE("cTqGigECmdQueue::Push");
  if (command == nullptr) return StatusArgument;
  try {
    heap.push_back(command);
  } catch (...) {
    return StatusNoResources;
  }
  std::push_heap(heap.begin(), heap.end(), LowerPriority);
  return StatusOk;
}

StatusCode cTqGigECmdQueue::Pop(uCommand*& command) {
  TQ_TRACE("cTqGigECmdQueue::Pop");
  if (heap.empty()) return StatusEmpty;
  std::pop_heap(heap.begin(), heap.end(), LowerPriority);
  command = heap.back();
  heap.pop_back();
  return StatusOk;
}

StatusCode cTqGigECmdQueue::Peek(uCommand*& command) const {
  TQ_TRACE("cTqGigECmdQueue::Peek");
  if (heap.empty()) return StatusEmpty;
  command = heap.front();
  return StatusOk;
}
