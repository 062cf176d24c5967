// A register space in memory for the description engine's tests: bytes as a
// port holds them, with a count of the reads that reached it.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "TqApi/Genicam/inc/cGcPort.h"

// A cGcPort over a plain byte vector. Read and Write bump their counter before anything else, so a
// test that sets `fail`, or asks for an out-of-range access, still sees how many accesses reached
// the port.
class MemoryPort : public cGcPort {
 public:
  explicit MemoryPort(size_t size = 0x1000) : bytes(size, 0) {}

  // The range check is against the vector's size. With the default 0x1000 bytes, address 0xFFE and
  // length 4 end at 0x1002, which gives StatusInternal with nothing copied.
  StatusCode Read(uint64_t address, void* buffer, uint32_t length) override {
    ++reads;
    if (fail != StatusOk) return fail;
    if (address + length > bytes.size()) return StatusInternal;
    std::memcpy(buffer, bytes.data() + address, length);
    return StatusOk;
  }
  StatusCode Write(uint64_t address, const void* data, uint32_t length) override {
    ++writes;
    if (fail != StatusOk) return fail;
    if (address + length > bytes.size()) return StatusInternal;
    std::memcpy(bytes.data() + address, data, length);
    return StatusOk;
  }

  // Puts the most significant byte at the lowest address. There is no bounds check, so address + 4
  // must lie within `bytes`.
  void PutBig32(uint64_t address, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[address + i] = uint8_t(v >> (24 - 8 * i));
  }
  uint32_t GetBig32(uint64_t address) const {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | bytes[address + i];
    return v;
  }
  void PutLittle32(uint64_t address, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[address + i] = uint8_t(v >> (8 * i));
  }
  uint32_t GetLittle32(uint64_t address) const {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | bytes[address + i];
    return v;
  }

  std::vector<uint8_t> bytes;
  int reads = 0;
  int writes = 0;
  // While this is not StatusOk, every Read and Write is counted and then returns it.
  StatusCode fail = StatusOk;
};
