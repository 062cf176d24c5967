// Register and memory packets.
#include "TqApi/gige/TqRegisterPackets.h"

#include <algorithm>
#include <cstring>

#include "TqApi/gige/TqByteOrder.h"
#include "TqApi/gige/TqGvcpCodes.h"
#include "TqApi/gige/TqGvcpHeaders.h"

namespace {

// Header with an empty length first; the payload is written after it.
bool Fits(std::span<uint8_t> out, size_t payload) {
  // Both limits must hold. For example 135 addresses make a 540-byte payload, and `out` must then
  // hold GvcpHeaderSize + 540 bytes.
  return payload <= GvcpMaxPayload && out.size() >= GvcpHeaderSize + payload;
}

// Callers must have written exactly `payload` bytes behind the header before calling this.
size_t Finish(std::span<uint8_t> out, uint8_t flags, uint16_t command, uint16_t requestId,
              size_t payload) {
  // The payload already sits behind the header; BuildGvcpCommand moves it onto itself.
  return BuildGvcpCommand(out, flags, command, requestId,
                          std::span<const uint8_t>(out.data() + GvcpHeaderSize, payload));
}

}  // namespace

size_t BuildReadRegCommand(std::span<uint8_t> out, uint8_t flags, uint16_t requestId,
                           std::span<const uint32_t> addresses) {
  const size_t n = addresses.size();
  // A count of 0 or above 135 returns 0. For example, 3 addresses give a 12-byte payload.
  if (n < 1 || n > ReadRegMaxCount || !Fits(out, 4 * n)) return 0;
  uint8_t* p = out.data() + GvcpHeaderSize;
  // Addresses are stored big-endian, 4 bytes each, in the caller's order.
  for (size_t i = 0; i < n; ++i) TqStoreBig32(p + 4 * i, addresses[i]);
  return Finish(out, flags, GvcpCode::READREG_CMD, requestId, 4 * n);
}

size_t ReadRegAckValues(std::span<const uint8_t> payload, std::span<uint32_t> values) {
  // Only whole values are counted, and bytes past them are ignored. For example, a 10-byte payload
  // with room for 4 values copies 2, with no byte swap.
  const size_t n = std::min(payload.size() / 4, values.size());
  if (n > 0) std::memcpy(values.data(), payload.data(), 4 * n);
  return n;
}

size_t BuildWriteRegCommand(std::span<uint8_t> out, uint8_t flags, uint16_t requestId,
                            std::span<const uint32_t> addresses, std::span<const uint32_t> values) {
  const size_t n = addresses.size();
  // Both spans must have the same length; any mismatch gives 0.
  if (n < 1 || n > WriteRegMaxCount || values.size() != n || !Fits(out, 8 * n)) return 0;
  uint8_t* p = out.data() + GvcpHeaderSize;
  for (size_t i = 0; i < n; ++i) {
    TqStoreBig32(p + 8 * i, addresses[i]);
    // Each 8-byte pair is an address then a value. The value is copied unswapped because the
    // caller already hands it in network order.
    std::memcpy(p + 8 * i + 4, &values[i], 4);
  }
  return Finish(out, flags, GvcpCode::WRITEREG_CMD, requestId, 8 * n);
}

bool ReadWriteRegAckIndex(std::span<const uint8_t> payload, uint16_t& index) {
  // The acknowledge holds 2 reserved bytes, then the index at offset 2.
  if (payload.size() < WriteRegAckSize) return false;
  index = TqLoadBig16(payload.data() + 2);
  return true;
}

size_t BuildReadMemCommand(std::span<uint8_t> out, uint8_t flags, uint16_t requestId,
                           uint32_t address, uint16_t count) {
  // Only the upper bound of count is checked; the request is always 8 bytes.
  if (count > ReadMemMaxCount || !Fits(out, ReadMemRequestSize)) return 0;
  uint8_t* p = out.data() + GvcpHeaderSize;
  TqStoreBig32(p, address);
  // The reserved 16 bits are zero, and the count follows at offset 6.
  TqStoreBig16(p + 4, 0);
  TqStoreBig16(p + 6, count);
  return Finish(out, flags, GvcpCode::READMEM_CMD, requestId, ReadMemRequestSize);
}

bool ReadMemAckData(std::span<const uint8_t> payload, uint32_t& address,
                    std::span<const uint8_t>& data) {
  // A payload of exactly 4 bytes yields the address with empty data.
  if (payload.size() < 4) return false;
  address = TqLoadBig32(payload.data());
  data = payload.subspan(4);
  return true;
}

size_t BuildWriteMemCommand(std::span<uint8_t> out, uint8_t flags, uint16_t requestId,
                            uint32_t address, std::span<const uint8_t> data) {
  if (data.empty() || data.size() > WriteMemMaxSize || !Fits(out, 4 + data.size())) return 0;
  uint8_t* p = out.data() + GvcpHeaderSize;
  // The data is moved first, and with memmove, because it may already lie inside `out`. Writing
  // the address first could overwrite source bytes that sit at the payload's start.
  std::memmove(p + 4, data.data(), data.size());
  TqStoreBig32(p, address);
  return Finish(out, flags, GvcpCode::WRITEMEM_CMD, requestId, 4 + data.size());
}
