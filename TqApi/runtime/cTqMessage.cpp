// cTqMessage: the data block is owned by the message.
#include "TqApi/runtime/cTqMessage.h"

#include <new>

cTqMessage::cTqMessage(int32_t type, uint32_t param, uint32_t size, uint8_t priority)
    : type(type), param(param), priority(priority) {
  if (size == 0) return;
  data = new (std::nothrow) uint8_t[size]();
  if (data == nullptr)
    status = StatusNoResources;
  else
    this->size = size;
}

cTqMessage::~cTqMessage() {
  delete[] data;
}
