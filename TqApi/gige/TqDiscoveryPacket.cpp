// Discovery command and answer.
#include "TqApi/gige/TqDiscoveryPacket.h"

#include <cstring>

#include "TqApi/gige/TqByteOrder.h"
#include "TqApi/gige/TqGvcpCodes.h"
#include "TqApi/gige/TqGvcpStatus.h"

void ToNetworkOrder(uDiscoveryData& data) {
  TqReorder(data.versionMajor);
  TqReorder(data.versionMinor);
  TqReorder(data.deviceMode);
  TqReorder(data.macHigh);
  TqReorder(data.macLow);
  TqReorder(data.supportedIpConfig);
  TqReorder(data.currentIpConfig);
  TqReorder(data.currentIp);
  TqReorder(data.currentSubnetMask);
  TqReorder(data.defaultGateway);
}
void ToHostOrder(uDiscoveryData& data) {
  ToNetworkOrder(data);
}

size_t BuildDiscoveryCommand(std::span<uint8_t> out, uint16_t requestId) {
  return BuildGvcpCommand(out, DiscoveryCmdFlags, GvcpCode::DISCOVERY_CMD, requestId);
}

eDiscoveryAnswer ClassifyDiscoveryAnswer(const uGvcpAckHeader& header, size_t datagramSize) {
  if (datagramSize < GvcpHeaderSize || header.status != GvcpStatus::SUCCESS ||
      header.length + GvcpHeaderSize != datagramSize)
    return eDiscoveryAnswer::None;
  switch (header.acknowledge) {
    case GvcpCode::DISCOVERY_ACK:
      // A shorter answer would leave part of the device's record unwritten.
      return header.length >= DiscoveryDataSize ? eDiscoveryAnswer::Discovery
                                                : eDiscoveryAnswer::None;
    case GvcpCode::READREG_ACK:
      if (header.length == 8) return eDiscoveryAnswer::Ping;
      if (header.length > 12) return eDiscoveryAnswer::Seek;
      return eDiscoveryAnswer::None;
    default:
      return eDiscoveryAnswer::None;
  }
}

bool ReadDiscoveryData(std::span<const uint8_t> payload, uDiscoveryData& data) {
  if (payload.size() < DiscoveryDataSize) return false;
  std::memcpy(&data, payload.data(), DiscoveryDataSize);
  ToHostOrder(data);
  return true;
}
