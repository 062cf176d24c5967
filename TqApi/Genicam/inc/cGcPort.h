// A register space a feature description reads and writes through: the
// camera's own registers, or the library's settings for that camera.
#pragma once

#include <cstdint>

#include "TqApi/runtime/StatusCode.h"

class cGcPort {
 public:
  virtual ~cGcPort() = default;
  // Bytes as the register space holds them (no byte-order change here).
  virtual StatusCode Read(uint64_t address, void* buffer, uint32_t length) = 0;
  virtual StatusCode Write(uint64_t address, const void* data, uint32_t length) = 0;
};
