// The camera's registers as a feature description sees them: bytes in the
// camera's own (big-endian) order. A 4-byte aligned access is one register
// access; everything else goes through memory access, widened to whole words
// because cameras take nothing else.
#pragma once

#include "TqApi/Genicam/inc/cGcPort.h"
#include "TqApi/camera/pTqRegInterface.h"
#include "TqApi/runtime/pTqBase.h"

class cTqGigEGenicamDevicePort : public pTqBase, public cGcPort {
 public:
  explicit cTqGigEGenicamDevicePort(pTqRegInterface& registers);
  ~cTqGigEGenicamDevicePort() override;

  // StatusArgument beyond the 32-bit address space.
  StatusCode Read(uint64_t address, void* buffer, uint32_t length) override;
  StatusCode Write(uint64_t address, const void* data, uint32_t length) override;

 private:
  pTqRegInterface& registers;
};
