// The 40-byte IP configuration payload of the vendor IPCONFIG_GET / _SET
// commands and their acknowledges, and the discoverer's IP setting by MAC.
// These commands name their target by MAC, so they work through a broadcast.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "TqApi/gige/uMacAddress.h"
#include "TqApi/runtime/StatusCode.h"

struct uIpConfigPayload {
  uint16_t reserved = 0;
  uint16_t macHigh = 0;  // target MAC
  uint32_t macLow = 0;
  uint32_t supportedModes = 0;  // read; 0 when writing
  uint32_t modeBits = 0;
  // The six addresses travel as they are: network order on the wire and in
  // the public IP-settings record alike, so they are never reordered.
  uint32_t currentIp = 0;
  uint32_t currentSubnetMask = 0;
  uint32_t currentGateway = 0;
  uint32_t persistentIp = 0;
  uint32_t persistentSubnetMask = 0;
  uint32_t persistentGateway = 0;
};
constexpr size_t IpConfigPayloadSize = 40;
static_assert(sizeof(uIpConfigPayload) == IpConfigPayloadSize);

// The IP setting by MAC sets configuration mode bits 1.
constexpr uint32_t IpSetByMacModeBits = 1;

void ToNetworkOrder(uIpConfigPayload& payload);
void ToHostOrder(uIpConfigPayload& payload);

// IPCONFIG_GET_CMD or IPCONFIG_SET_CMD (`command`) with the payload given in
// host order; the datagram length (48) or 0.
size_t BuildIpConfigCommand(std::span<uint8_t> out, uint16_t command, uint8_t flags,
                            uint16_t requestId, const uIpConfigPayload& payload);
// IPCONFIG_GET_CMD: zeros except the target MAC.
size_t BuildIpConfigGetCommand(std::span<uint8_t> out, uint8_t flags, uint16_t requestId,
                               const uMacAddress& target);
// The discoverer's IP setting by MAC: IPCONFIG_SET_CMD, flags 0x01, mode bits
// 1, the new address, mask and gateway (network order) in the persistent
// fields, every other byte 0.
size_t BuildIpSetByMacCommand(std::span<uint8_t> out, uint16_t requestId, const uMacAddress& target,
                              uint32_t ipNetworkOrder, uint32_t maskNetworkOrder,
                              uint32_t gatewayNetworkOrder);

// An IP configuration acknowledge (success or error) must be exactly 40 bytes
// and name the camera: StatusOk, StatusSizeOutOfRange for another length,
// StatusUnexpected for another camera. On StatusOk `payload` holds it in host
// order (addresses in network order).
StatusCode CheckIpConfigAck(std::span<const uint8_t> bytes, const uMacAddress& camera,
                            uIpConfigPayload& payload);
