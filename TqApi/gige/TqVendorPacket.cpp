// Vendor action and status packets.
#include "TqApi/gige/TqVendorPacket.h"

#include <cstring>

#include "TqApi/gige/TqByteOrder.h"
#include "TqApi/gige/TqGvcpCodes.h"
#include "TqApi/gige/TqGvcpHeaders.h"

// The reserved field is not reordered; it is written as 0 either way. Applying this twice restores
// the original, so ToHostOrder reuses it.
void ToNetworkOrder(uVendorHeader& header) {
  TqReorder(header.key);
  TqReorder(header.macHigh);
  TqReorder(header.macLow);
  TqReorder(header.code);
}
void ToHostOrder(uVendorHeader& header) {
  ToNetworkOrder(header);
}

namespace {

size_t BuildVendor(std::span<uint8_t> out, uint16_t command, uint8_t flags, uint16_t requestId,
                   const uMacAddress& target, uint32_t code, std::span<const uint8_t> data) {
  const size_t payload = VendorHeaderSize + data.size();
  // The payload is 16 bytes plus the data, so 524 bytes of data make 540. Data that is too large,
  // or an `out` that is too small, returns 0.
  if (data.size() > VendorActionMaxData || out.size() < GvcpHeaderSize + payload) return 0;
  uint8_t* p = out.data() + GvcpHeaderSize;
  // The data goes behind the header first, since it may already lie in `out`; the header is copied
  // over the first 16 bytes afterwards.
  if (!data.empty()) std::memmove(p + VendorHeaderSize, data.data(), data.size());
  // Defaults give key = loaderSignature and reserved 0.
  uVendorHeader header;
  header.macHigh = target.High();
  header.macLow = target.Low();
  header.code = code;
  ToNetworkOrder(header);
  std::memcpy(p, &header, VendorHeaderSize);
  return BuildGvcpCommand(out, flags, command, requestId, std::span<const uint8_t>(p, payload));
}

// This reads 16 bytes without a length check. Both callers first require the payload to be exactly
// 16 + replySize bytes, so at least 16.
StatusCode CheckHeader(std::span<const uint8_t> payload, const uMacAddress& camera) {
  uVendorHeader header;
  std::memcpy(&header, payload.data(), VendorHeaderSize);
  ToHostOrder(header);
  // The code field is not compared; only the key and the target MAC must match.
  if (header.key != loaderSignature || header.macHigh != camera.High() ||
      header.macLow != camera.Low())
    return StatusUnexpected;
  return StatusOk;
}

}  // namespace

size_t BuildVendorActionCommand(std::span<uint8_t> out, uint8_t flags, uint16_t requestId,
                                const uMacAddress& target, uint32_t action,
                                std::span<const uint8_t> data) {
  return BuildVendor(out, GvcpCode::VENDOR_ACTION_CMD, flags, requestId, target, action, data);
}

size_t BuildVendorStatusCommand(std::span<uint8_t> out, uint8_t flags, uint16_t requestId,
                                const uMacAddress& target, uint32_t statusCode) {
  return BuildVendor(out, GvcpCode::VENDOR_STATUS_CMD, flags, requestId, target, statusCode, {});
}

StatusCode CheckVendorActionAck(std::span<const uint8_t> payload, size_t replySize,
                                const uMacAddress& camera, std::span<const uint8_t>& reply) {
  // An empty action acknowledge passes only when no reply is expected. An empty one with replySize
  // 5 falls through to the length check and gives StatusSizeOutOfRange.
  if (payload.empty() && replySize == 0) {
    reply = {};
    return StatusOk;
  }
  // For example, replySize 8 requires exactly 24 bytes.
  if (payload.size() != VendorHeaderSize + replySize) return StatusSizeOutOfRange;
  // A failing header check returns its status unchanged.
  if (StatusCode s = CheckHeader(payload, camera)) return s;
  reply = payload.subspan(VendorHeaderSize);
  return StatusOk;
}

StatusCode CheckVendorStatusAck(std::span<const uint8_t> payload, size_t replySize,
                                const uMacAddress& camera, std::span<const uint8_t>& reply) {
  // Unlike the action acknowledge, an empty payload is never accepted here: with replySize 0 it
  // still needs 16 bytes.
  if (payload.size() != VendorHeaderSize + replySize) return StatusSizeOutOfRange;
  if (StatusCode s = CheckHeader(payload, camera)) return s;
  reply = payload.subspan(VendorHeaderSize);
  return StatusOk;
}
