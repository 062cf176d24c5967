// PACKETRESEND_CMD: image streaming asks the camera to send a range of a
// block's packets again. Never acknowledged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

struct uPacketResendRequest {
  uint16_t streamChannel;
  uint16_t blockId;
  uint32_t firstPacketId;  // 24 bits; the top byte is reserved
  uint32_t lastPacketId;   // 24 bits; the top byte is reserved
};
constexpr size_t PacketResendRequestSize = 12;
static_assert(sizeof(uPacketResendRequest) == PacketResendRequestSize);
constexpr uint32_t PacketIdMask = 0x00FFFFFF;

void ToNetworkOrder(uPacketResendRequest& request);
void ToHostOrder(uPacketResendRequest& request);

// The request on stream channel 0 with flags 0 (no acknowledge); packet ids
// are cut to 24 bits.
size_t BuildPacketResendCommand(std::span<uint8_t> out, uint16_t requestId, uint16_t blockId,
                                uint32_t firstPacketId, uint32_t lastPacketId);
