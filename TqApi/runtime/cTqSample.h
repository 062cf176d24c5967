// A signal that carries a first-in first-out list of 32-bit values: the
// producer appends and wakes, the consumer pops until the list is empty.
#pragma once

#include "TqApi/runtime/cTqLocker.h"
#include "TqApi/runtime/cTqSignal.h"

class cTqSample : public cTqSignal {
 public:
  explicit cTqSample(int32_t id = 0);
  ~cTqSample() override;

  // Appends and signals; StatusNoResources when either fails.
  StatusCode Push(uint32_t value);
  // Takes the front value; StatusNoDevice when empty (value left untouched).
  StatusCode Pop(uint32_t& value);
  // Reads the front value without taking it; StatusNoDevice when empty.
  StatusCode Peek(uint32_t& value);

 private:
  struct uList;
  uList* list = nullptr;
};
