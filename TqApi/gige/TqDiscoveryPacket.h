// Discovery: the broadcast command, the 248-byte answer every device gives,
// which answers the discoverer takes at all, and the camera maker's MAC
// prefix filter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "TqApi/gige/TqBootstrapRegisters.h"
#include "TqApi/gige/TqGvcpHeaders.h"

// Acknowledge required, and the device may broadcast its answer (it may sit
// on another subnet than the adapter that asked).
constexpr uint8_t DiscoveryCmdFlags = GvcpFlag::AckRequired | GvcpFlag::BroadcastAck;

// The DISCOVERY_ACK payload. Strings are fixed-size, NUL-padded and never
// reordered; the numeric fields are.
struct uDiscoveryData {
  uint16_t versionMajor;
  uint16_t versionMinor;
  uint32_t deviceMode;
  uint16_t reserved0;
  uint16_t macHigh;
  uint32_t macLow;  // low 24 bits: the device's unique id
  uint32_t supportedIpConfig;
  uint32_t currentIpConfig;
  uint8_t reserved1[12];
  uint32_t currentIp;
  uint8_t reserved2[12];
  uint32_t currentSubnetMask;
  uint8_t reserved3[12];
  uint32_t defaultGateway;
  char manufacturerName[32];
  char modelName[32];
  char deviceVersion[32];
  char manufacturerInfo[48];
  char serialNumber[16];
  char userDefinedName[16];
};
constexpr size_t DiscoveryDataSize = 248;
static_assert(sizeof(uDiscoveryData) == DiscoveryDataSize);

void ToNetworkOrder(uDiscoveryData& data);
void ToHostOrder(uDiscoveryData& data);

// DISCOVERY_CMD: empty payload, flags 0x11; the datagram length (8) or 0.
size_t BuildDiscoveryCommand(std::span<uint8_t> out, uint16_t requestId);

// What a datagram on a discovery port is, once it passed the checks common to
// all of them (status GvcpStatus::SUCCESS, payload length + 8 = datagram
// size).
enum class eDiscoveryAnswer {
  None,       // dropped
  Discovery,  // DISCOVERY_ACK with the full 248 bytes
  Ping,       // READREG_ACK with exactly 8 bytes (two registers)
  Seek,       // READREG_ACK with more than 12 bytes
};
eDiscoveryAnswer ClassifyDiscoveryAnswer(const uGvcpAckHeader& header, size_t datagramSize);

// The discovery data of a DISCOVERY_ACK payload in host order; false when the
// payload is shorter than 248 bytes.
bool ReadDiscoveryData(std::span<const uint8_t> payload, uDiscoveryData& data);

// The discovery data a seek found: the SeekRegisters' values as received
// (network order, in the order sent) in the fields they stand for, host
// order; the fields a seek does not read are zero.
uDiscoveryData DiscoveryDataFromSeek(std::span<const uint32_t, SeekRegisterCount> values);

// The camera maker's MAC prefix: the one prefix of the discovery filter.
constexpr uint8_t CameraMakerMacPrefix[3] = {0x02, 0x54, 0x51};

// The filter as the cameras' maker defined it, and loose on purpose: the
// upper 16 bits must be the prefix's first two bytes, but the third byte only
// has to share one set bit with the prefix's third byte.
constexpr bool PassesDiscoveryFilter(uint16_t macHigh, uint32_t macLow) {
  constexpr uint16_t high =
      static_cast<uint16_t>((CameraMakerMacPrefix[0] << 8) | CameraMakerMacPrefix[1]);
  constexpr uint32_t third = static_cast<uint32_t>(CameraMakerMacPrefix[2]) << 24;
  return macHigh == high && (macLow & third) != 0;
}
