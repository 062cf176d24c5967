// Acceptance of acknowledges.
#include "TqApi/gige/TqGvcpAcknowledge.h"

bool AcceptAcknowledge(const uGvcpAckHeader& header, size_t datagramSize, uint16_t requestId,
                       uint16_t expectedAcknowledge, uint16_t commandCode) {
  // The size is checked before the length field is compared. A header announcing 12 payload bytes
  // is accepted only from a datagram of exactly 20 bytes.
  if (datagramSize < GvcpHeaderSize) return false;
  if (header.length + GvcpHeaderSize != datagramSize) return false;
  if (header.ackId != requestId) return false;
  return header.acknowledge == expectedAcknowledge || header.acknowledge == commandCode;
}

bool ReadAcknowledge(std::span<const uint8_t> datagram, uint16_t requestId,
                     uint16_t expectedAcknowledge, uint16_t commandCode, uGvcpAckHeader& header) {
  // Reading into a local leaves the caller's header unchanged whenever any rule fails.
  uGvcpAckHeader h;
  if (!ReadAckHeader(datagram, h)) return false;
  if (!AcceptAcknowledge(h, datagram.size(), requestId, expectedAcknowledge, commandCode))
    return false;
  header = h;
  return true;
}
