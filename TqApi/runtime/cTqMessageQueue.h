// Priority queue of messages: a max-heap in an array. Among equal
// priorities the order is the heap's own, not the order of arrival.
// Not locked: the owning loop guards it with its own lock.
#pragma once

#include <cstdint>
#include <vector>

#include "TqApi/runtime/cTqMessage.h"

class cTqMessageQueue : public pTqBase {
 public:
  cTqMessageQueue();
  // Deletes the messages still queued whose autoDelete is set.
  ~cTqMessageQueue() override;

  // 0, or 1003 when the heap cannot grow (the message stays the caller's).
  StatusCode Push(cTqMessage* message);
  // 0 with the message of highest priority, or 1006 when empty.
  StatusCode Pop(cTqMessage*& message);
  uint32_t Count() const { return static_cast<uint32_t>(heap.size()); }

 private:
  std::vector<cTqMessage*> heap;
};
