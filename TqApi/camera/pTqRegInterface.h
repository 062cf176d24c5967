// Register and memory access to one camera, as the camera's feature
// description reaches it (the device port works through this).
#pragma once

#include <cstdint>

#include "TqApi/runtime/StatusCode.h"

class pTqRegInterface {
 public:
  virtual ~pTqRegInterface() = default;
  // Values in host order.
  virtual StatusCode RegisterRead(uint32_t address, uint32_t& value) = 0;
  virtual StatusCode RegisterWrite(uint32_t address, uint32_t value) = 0;
  // Any size; split into transfers the device takes.
  virtual StatusCode MemoryRead(uint32_t address, void* buffer, uint32_t size) = 0;
  virtual StatusCode MemoryWrite(uint32_t address, const void* data, uint32_t size,
                                 uint32_t* written) = 0;
};
