// Every reader of received control-protocol bytes, driven by one input: the
// first byte picks the reader, the second sets the sizes a requester would
// expect, the rest is the datagram. Each reader must check lengths before it
// reads, so nothing here may touch memory outside the datagram.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "TqApi/gige/TqBootAnnouncement.h"
#include "TqApi/gige/TqDiscoveryPacket.h"
#include "TqApi/gige/TqEventPacket.h"
#include "TqApi/gige/TqGvcpAcknowledge.h"
#include "TqApi/gige/TqGvcpCodes.h"
#include "TqApi/gige/TqGvcpStatus.h"
#include "TqApi/gige/TqIpConfigPacket.h"
#include "TqApi/gige/TqRegisterPackets.h"
#include "TqApi/gige/TqVendorPacket.h"

namespace {

const uMacAddress kCamera = uMacAddress::FromWords(0x0254, 0x51123456);

// Reads every byte of a span so that a span pointing outside the datagram is
// caught by the address sanitizer.
volatile uint8_t sink;
void Touch(std::span<const uint8_t> s) {
  for (uint8_t b : s) sink = b;
}

// The acknowledge a controller waits for: header acceptance, then the payload
// reader of the command kind.
void Acknowledge(std::span<const uint8_t> datagram, uint8_t kind, uint8_t size) {
  struct uKind {
    uint16_t command, acknowledge;
  } static const kinds[] = {
      {GvcpCode::READREG_CMD, GvcpCode::READREG_ACK},
      {GvcpCode::WRITEREG_CMD, GvcpCode::WRITEREG_ACK},
      {GvcpCode::READMEM_CMD, GvcpCode::READMEM_ACK},
      {GvcpCode::WRITEMEM_CMD, GvcpCode::WRITEMEM_ACK},
      {GvcpCode::VENDOR_ACTION_CMD, GvcpCode::VENDOR_ACTION_ACK},
      {GvcpCode::VENDOR_STATUS_CMD, GvcpCode::VENDOR_STATUS_ACK},
      {GvcpCode::IPCONFIG_GET_CMD, GvcpCode::IPCONFIG_GET_ACK},
      {GvcpCode::IPCONFIG_SET_CMD, GvcpCode::IPCONFIG_SET_ACK},
      {0x1234, 0x1235},  // a custom command
  };
  const uKind& k = kinds[kind % std::size(kinds)];
  uGvcpAckHeader header;
  // The request id is taken from the datagram so that acceptance is reached.
  const uint16_t requestId =
      datagram.size() >= 8 ? static_cast<uint16_t>((datagram[6] << 8) | datagram[7]) : 1;
  if (!ReadAcknowledge(datagram, requestId, k.acknowledge, k.command, header)) return;
  GvcpStatusToStatus(header.status);
  const std::span<const uint8_t> payload = GvcpPayload(datagram, header.length);
  switch (kind % std::size(kinds)) {
    case 0: {
      std::vector<uint32_t> values(size % 136);
      ReadRegAckValues(payload, values);
      break;
    }
    case 1: {
      uint16_t index;
      ReadWriteRegAckIndex(payload, index);
      break;
    }
    case 2: {
      uint32_t address;
      std::span<const uint8_t> data;
      if (ReadMemAckData(payload, address, data)) Touch(data);
      break;
    }
    case 4:
    case 5: {
      std::span<const uint8_t> reply;
      const StatusCode s = (kind % std::size(kinds)) == 4
                               ? CheckVendorActionAck(payload, size, kCamera, reply)
                               : CheckVendorStatusAck(payload, size, kCamera, reply);
      if (s == StatusOk) Touch(reply);
      break;
    }
    case 6:
    case 7: {
      uIpConfigPayload p;
      CheckIpConfigAck(payload, kCamera, p);
      break;
    }
    default:
      Touch(payload);
      break;
  }
}

void DiscoveryAnswer(std::span<const uint8_t> datagram) {
  uGvcpAckHeader header;
  if (!ReadAckHeader(datagram, header)) return;
  const std::span<const uint8_t> payload = GvcpPayload(datagram, header.length);
  switch (ClassifyDiscoveryAnswer(header, datagram.size())) {
    case eDiscoveryAnswer::Discovery: {
      uDiscoveryData data;
      if (ReadDiscoveryData(payload, data)) PassesDiscoveryFilter(data.macHigh, data.macLow);
      break;
    }
    case eDiscoveryAnswer::Ping:
    case eDiscoveryAnswer::Seek: {
      uint32_t values[22];
      ReadRegAckValues(payload, values);
      break;
    }
    case eDiscoveryAnswer::None:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t selector = data[0];
  const uint8_t expected = data[1];
  // The datagram gets a buffer of its own size, so any read past it is seen.
  std::vector<uint8_t> copy(data + 2, data + size);
  const std::span<const uint8_t> datagram(copy.data(), copy.size());
  switch (selector % 4) {
    case 0:
      Acknowledge(datagram, static_cast<uint8_t>(selector / 4), expected);
      break;
    case 1:
      DiscoveryAnswer(datagram);
      break;
    case 2: {
      uGvcpCommandHeader header;
      uBootAnnouncement announcement;
      ReadBootAnnouncement(datagram, header, announcement);
      break;
    }
    case 3: {
      uGvcpCommandHeader header;
      tGvcpEvents events;
      size_t count;
      ReadEventCommand(datagram, header, events, count);
      if (ReadIncomingCommand(datagram, header)) Touch(GvcpPayload(datagram, header.length));
      break;
    }
  }
  return 0;
}
