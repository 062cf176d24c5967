// Priority queue of messages: a max-heap in an array. Among equal
// priorities messages leave in the order they were pushed (a link event's
// "gone" must never overtake its "found"): each push stamps a sequence
// number that breaks ties. Not locked: the owning loop guards it with its
// own lock.
#pragma once

#include <cstdint>
#include <vector>

#include "TqApi/runtime/cTqMessage.h"

class cTqMessageQueue : public pTqBase {
 public:
  cTqMessageQueue();
  // Deletes the messages still queued whose autoDelete is set.
  ~cTqMessageQueue() override;

  // StatusOk, or StatusNoResources when the heap cannot grow (the message
  // stays the caller's).
  StatusCode Push(cTqMessage* message);
  // StatusOk with the message of highest priority, or StatusEmpty when empty.
  StatusCode Pop(cTqMessage*& message);
  uint32_t Count() const { return static_cast<uint32_t>(heap.size()); }

 private:
  // Whether `a` leaves before `b`.
  static bool Before(const cTqMessage* a, const cTqMessage* b);

  std::vector<cTqMessage*> heap;
  uint64_t nextSequence = 0;
};
