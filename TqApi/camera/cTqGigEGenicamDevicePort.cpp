// cTqGigEGenicamDevicePort: unaligned pieces are read whole and, for writes,
// patched and written back.
#include "TqApi/camera/cTqGigEGenicamDevicePort.h"

#include <cstring>
#include <new>
#include <vector>

#include "TqApi/api/cTqTraceScope.h"

namespace {

// Stores v most significant byte first, so the buffer holds the camera's byte order whatever the
// host's order is; 0x12345678 becomes the bytes 12 34 56 78.
void PutBig(uint32_t v, uint8_t* b) {
  b[0] = uint8_t(v >> 24);
  b[1] = uint8_t(v >> 16);
  b[2] = uint8_t(v >> 8);
  b[3] = uint8_t(v);
}

// The inverse of PutBig: the bytes 12 34 56 78 give 0x12345678.
uint32_t GetBig(const uint8_t* b) {
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

}  // namespace

cTqGigEGenicamDevicePort::cTqGigEGenicamDevicePort(pTqRegInterface& registers)
    : registers(registers) {
  TQ_TRACE("cTqGigEGenicamDevicePort::cTqGigEGenicamDevicePort");
}

cTqGigEGenicamDevicePort::~cTqGigEGenicamDevicePort() = default;

StatusCode cTqGigEGenicamDevicePort::Read(uint64_t address, void* buffer, uint32_t length) {
  TQ_TRACE("cTqGigEGenicamDevicePort::Read");
  // A zero length succeeds without any camera access; the sum on the next line is taken in 64
  // bits, so address + length cannot wrap before it is compared.
  if (length == 0) return StatusOk;
  if (address + length > 0x100000000u) return StatusArgument;
  auto* out = static_cast<uint8_t*>(buffer);
  // Only a single aligned word goes through RegisterRead; its value is turned back into the
  // camera's byte order for the caller.
  if (length == 4 && address % 4 == 0) {
    uint32_t value = 0;
    const StatusCode r = registers.RegisterRead(static_cast<uint32_t>(address), value);
    if (r == StatusOk) PutBig(value, out);
    return r;
  }
  // first rounds the start down and end rounds the end up to whole words: address 6 with length 3
  // gives first 4 and end (6 + 3 + 3) & ~3 = 12, so 8 bytes are read at 4.
  const uint64_t first = address & ~uint64_t{3};
  const uint64_t end = (address + length + 3) & ~uint64_t{3};
  if (end > 0x100000000u) return StatusArgument;
  std::vector<uint8_t> words;
  try {
    // An allocation failure comes back as StatusNoResources instead of an exception leaving the
    // port.
    words.resize(end - first);
  } catch (const std::bad_alloc&) {
    return StatusNoResources;
  }
  const StatusCode r = registers.MemoryRead(static_cast<uint32_t>(first), words.data(),
                                            static_cast<uint32_t>(words.size()));
  // The caller's piece starts address - first bytes into the words: in the example above, bytes 2
  // to 4 of the 8, which are addresses 6 to 8.
  if (r == StatusOk) std::memcpy(out, words.data() + (address - first), length);
  return r;
}

StatusCode cTqGigEGenicamDevicePort::Write(uint64_t address, const void* data, uint32_t length) {
  TQ_TRACE("cTqGigEGenicamDevicePort::Write");
  if (length == 0) return StatusOk;
  if (address + length > 0x100000000u) return StatusArgument;
  const auto* in = static_cast<const uint8_t*>(data);
  // The data is taken as a big-endian word, matching what Read hands out for the same register.
  if (length == 4 && address % 4 == 0)
    return registers.RegisterWrite(static_cast<uint32_t>(address), GetBig(in));
  const uint64_t first = address & ~uint64_t{3};
  const uint64_t end = (address + length + 3) & ~uint64_t{3};
  if (end > 0x100000000u) return StatusArgument;
  std::vector<uint8_t> words;
  try {
    words.resize(end - first);
  } catch (const std::bad_alloc&) {
    return StatusNoResources;
  }
  // The bytes around the piece keep what the camera holds.
  if (first != address || end != address + length) {
    const StatusCode r = registers.MemoryRead(static_cast<uint32_t>(first), words.data(),
                                              static_cast<uint32_t>(words.size()));
    if (r != StatusOk) return r;
  }
  std::memcpy(words.data() + (address - first), in, length);
  // No written count is asked for, so a partly done write shows only through the returned status.
  return registers.MemoryWrite(static_cast<uint32_t>(first), words.data(),
                               static_cast<uint32_t>(words.size()), nullptr);
}
