// Packet resend request.
#include "TqApi/gige/TqPacketResendPacket.h"

#include "TqApi/gige/TqByteOrder.h"
#include "TqApi/gige/TqGvcpCodes.h"
#include "TqApi/gige/TqGvcpHeaders.h"

// Each multi-byte field is reordered in place, and applying this twice restores the original,
// which is why ToHostOrder makes the same call.
void ToNetworkOrder(uPacketResendRequest& request) {
  TqReorder(request.streamChannel);
  TqReorder(request.blockId);
  TqReorder(request.firstPacketId);
  TqReorder(request.lastPacketId);
}
void ToHostOrder(uPacketResendRequest& request) {
  ToNetworkOrder(request);
}

size_t BuildPacketResendCommand(std::span<uint8_t> out, uint16_t requestId, uint16_t blockId,
                                uint32_t firstPacketId, uint32_t lastPacketId) {
  // Stream channel 0, and ids cut to 24 bits so the reserved top byte goes out as zero: for
  // example 0x01000005 becomes 0x000005.
  uPacketResendRequest request{0, blockId, firstPacketId & PacketIdMask,
                               lastPacketId & PacketIdMask};
  ToNetworkOrder(request);
  // Flags 0 asks for no acknowledge. The payload is the struct's 12 bytes exactly as they sit in
  // memory, already in network order.
  return BuildGvcpCommand(out, 0, GvcpCode::PACKETRESEND_CMD, requestId,
                          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&request),
                                                   PacketResendRequestSize));
}
