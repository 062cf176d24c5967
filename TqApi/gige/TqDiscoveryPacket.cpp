// Discovery command and answer.
#include "TqApi/gige/TqDiscoveryPacket.h"

#include <cstddef>
#include <cstring>

#include "TqApi/gige/TqByteOrder.h"
#include "TqApi/gige/TqGvcpCodes.h"
#include "TqApi/gige/TqGvcpStatus.h"

// Builds the discovery command, sorts an acknowledge into a discovery, ping or seek answer by its
// code and lengths, and turns either a discovery payload or the 22 register values of a seek into
// one host-order uDiscoveryData record. Numeric fields are swapped after a raw copy, while text
// fields keep their byte order.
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
// Swapping to network order is its own inverse, so the same reorder serves both directions.
void ToHostOrder(uDiscoveryData& data) {
  ToNetworkOrder(data);
}

size_t BuildDiscoveryCommand(std::span<uint8_t> out, uint16_t requestId) {
  return BuildGvcpCommand(out, DiscoveryCmdFlags, GvcpCode::DISCOVERY_CMD, requestId);
}

eDiscoveryAnswer ClassifyDiscoveryAnswer(const uGvcpAckHeader& header, size_t datagramSize) {
  // The length field counts only the payload, so it plus the 8-byte header must match the datagram
  // exactly; one extra or missing byte gives None.
  if (datagramSize < GvcpHeaderSize || header.status != GvcpStatus::SUCCESS ||
      header.length + GvcpHeaderSize != datagramSize)
    return eDiscoveryAnswer::None;
  switch (header.acknowledge) {
    case GvcpCode::DISCOVERY_ACK:
      // A shorter answer would leave part of the device's record unwritten.
      return header.length >= DiscoveryDataSize ? eDiscoveryAnswer::Discovery
                                                : eDiscoveryAnswer::None;
    case GvcpCode::READREG_ACK:
      // Exactly 8 payload bytes count as a ping and more than 12 as a seek; 9 to 12 bytes are
      // neither.
      if (header.length == 8) return eDiscoveryAnswer::Ping;
      if (header.length > 12) return eDiscoveryAnswer::Seek;
      return eDiscoveryAnswer::None;
    default:
      return eDiscoveryAnswer::None;
  }
}

// A short payload leaves `data` untouched; bytes after the record are ignored.
bool ReadDiscoveryData(std::span<const uint8_t> payload, uDiscoveryData& data) {
  if (payload.size() < DiscoveryDataSize) return false;
  std::memcpy(&data, payload.data(), DiscoveryDataSize);
  ToHostOrder(data);
  return true;
}

uDiscoveryData DiscoveryDataFromSeek(std::span<const uint32_t, SeekRegisterCount> values) {
  uDiscoveryData data{};
  // Only the register's lower 16 bits are kept after the swap.
  data.macHigh = static_cast<uint16_t>(TqSwapNet32(values[0]));
  data.macLow = TqSwapNet32(values[1]);
  data.currentIp = TqSwapNet32(values[2]);
  data.currentSubnetMask = TqSwapNet32(values[3]);
  data.currentIpConfig = TqSwapNet32(values[4]);
  data.defaultGateway = TqSwapNet32(values[5]);
  // Serial number and user-defined name lie side by side in both the
  // registers and the discovery data; strings are never reordered.
  static_assert(offsetof(uDiscoveryData, userDefinedName) ==
                offsetof(uDiscoveryData, serialNumber) + sizeof data.serialNumber);
  static_assert(sizeof data.serialNumber + sizeof data.userDefinedName == 8 * sizeof values[0]);
  static_assert(sizeof data.modelName == 8 * sizeof values[0]);
  auto* bytes = reinterpret_cast<uint8_t*>(&data);
  // values[6] to values[13] fill the serial number and the user-defined name in one copy, as the
  // asserts above guarantee; fields no seek register covers stay zero.
  std::memcpy(bytes + offsetof(uDiscoveryData, serialNumber), &values[6], 32);
  std::memcpy(bytes + offsetof(uDiscoveryData, modelName), &values[14], 32);
  return data;
}
