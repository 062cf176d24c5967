// One unit of work handed to an event-loop thread: a type in the receiver's
// own code space, one argument, an optional zero-filled data block.
#pragma once

#include <cstdint>

#include "TqApi/runtime/pTqBase.h"

class cTqEvent;

class cTqMessage : public pTqBase {
 public:
  // status is StatusNoResources when the data block cannot be allocated.
  cTqMessage(int32_t type, uint32_t param = 0, uint32_t size = 0, uint8_t priority = 0);
  ~cTqMessage() override;

  int32_t type;
  uint32_t param;
  // 1: the loop deletes the message once handled (or discarded).
  uint8_t autoDelete = 1;
  // Higher is taken first.
  uint8_t priority;
  // Given by the queue at each push: among equal priorities the lower is
  // taken first, so a receiver sees one sender's messages in posting order.
  uint64_t sequence = 0;
  uint32_t size = 0;
  uint8_t* data = nullptr;
  // Set only while Send waits for the message to be handled.
  cTqEvent* done = nullptr;
};
