// The command controller's queue of submitted commands: a binary max-heap of
// record pointers ordered by priority. Not locked itself: the controller holds
// its own lock around every call.
#pragma once

#include <cstdint>
#include <vector>

#include "TqApi/gige/cTqGigEController.h"
#include "TqApi/runtime/pTqBase.h"

class cTqGigECmdQueue : public pTqBase {
 public:
  using uCommand = cTqGigEController::uCommand;

  // status StatusNoResources when the store cannot be allocated.
  cTqGigECmdQueue();
  // Records still queued end here: a waiting requester is released with
  // GvcpStatus::NO_MSG, a record nobody waits for is freed.
  ~cTqGigECmdQueue() override;

  // StatusOk, or StatusNoResources when the store cannot grow (the record
  // stays the caller's).
  StatusCode Push(uCommand* command);
  // StatusOk with the record of highest priority, or StatusEmpty when empty.
  // Among equal priorities the order is the heap's, not the order of arrival.
  StatusCode Pop(uCommand*& command);
  // As Pop without removing it.
  StatusCode Peek(uCommand*& command) const;
  uint32_t Count() const { return static_cast<uint32_t>(heap.size()); }

 private:
  std::vector<uCommand*> heap;
};
