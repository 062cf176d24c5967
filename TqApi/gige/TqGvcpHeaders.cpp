// Command and acknowledge headers.
#include "TqApi/gige/TqGvcpHeaders.h"

#include <algorithm>
#include <cstring>

#include "TqApi/gige/TqByteOrder.h"

// key and flags are single bytes and are never reordered. ToHostOrder reuses this same reordering.
void ToNetworkOrder(uGvcpCommandHeader& header) {
  TqReorder(header.command);
  TqReorder(header.length);
  TqReorder(header.requestId);
}
void ToHostOrder(uGvcpCommandHeader& header) {
  ToNetworkOrder(header);
}

void ToNetworkOrder(uGvcpAckHeader& header) {
  TqReorder(header.status);
  TqReorder(header.acknowledge);
  TqReorder(header.length);
  TqReorder(header.ackId);
}
void ToHostOrder(uGvcpAckHeader& header) {
  ToNetworkOrder(header);
}

bool ReadCommandHeader(std::span<const uint8_t> datagram, uGvcpCommandHeader& header) {
  if (datagram.size() < GvcpHeaderSize) return false;
  // Copying the bytes instead of casting the datagram pointer makes the read independent of how
  // the buffer is aligned.
  std::memcpy(&header, datagram.data(), GvcpHeaderSize);
  ToHostOrder(header);
  return true;
}

bool ReadAckHeader(std::span<const uint8_t> datagram, uGvcpAckHeader& header) {
  if (datagram.size() < GvcpHeaderSize) return false;
  std::memcpy(&header, datagram.data(), GvcpHeaderSize);
  ToHostOrder(header);
  return true;
}

bool ReadIncomingCommand(std::span<const uint8_t> datagram, uGvcpCommandHeader& header) {
  uGvcpCommandHeader h;
  if (!ReadCommandHeader(datagram, h)) return false;
  // Unlike an acknowledge, an incoming command may have trailing bytes. A header announcing 16
  // payload bytes is taken from a datagram of 24 bytes or more, but not from one of 20 bytes.
  if (h.key != GvcpKey || h.length + GvcpHeaderSize > datagram.size()) return false;
  header = h;
  return true;
}

std::span<const uint8_t> GvcpPayload(std::span<const uint8_t> datagram, uint16_t length) {
  // A datagram of 8 bytes or fewer gives an empty span. Otherwise the span is capped at the bytes
  // after the header: length 100 on a 60-byte datagram gives 52 bytes.
  if (datagram.size() <= GvcpHeaderSize) return {};
  return datagram.subspan(GvcpHeaderSize,
                          std::min<size_t>(length, datagram.size() - GvcpHeaderSize));
}

size_t BuildGvcpCommand(std::span<uint8_t> out, uint8_t flags, uint16_t command, uint16_t requestId,
                        std::span<const uint8_t> payload) {
  // The 540-byte limit also keeps the payload size within the 16-bit length field, so the cast
  // below cannot truncate. On failure nothing is written to `out`.
  if (payload.size() > GvcpMaxPayload || out.size() < GvcpHeaderSize + payload.size()) return 0;
  uGvcpCommandHeader header;
  header.flags = flags;
  header.command = command;
  header.length = static_cast<uint16_t>(payload.size());
  header.requestId = requestId;
  ToNetworkOrder(header);
  std::memcpy(out.data(), &header, GvcpHeaderSize);
  // memmove allows the payload to already sit in `out` after the header. Skipping an empty payload
  // avoids passing the null data pointer of the default span.
  if (!payload.empty()) std::memmove(out.data() + GvcpHeaderSize, payload.data(), payload.size());
  return GvcpHeaderSize + payload.size();
}

size_t BuildGvcpAck(std::span<uint8_t> out, uint16_t status, uint16_t acknowledge, uint16_t ackId,
                    std::span<const uint8_t> payload) {
  // The checks and layout are the same as in BuildGvcpCommand, with the acknowledge header in
  // place of the command header.
  if (payload.size() > GvcpMaxPayload || out.size() < GvcpHeaderSize + payload.size()) return 0;
  uGvcpAckHeader header;
  header.status = status;
  header.acknowledge = acknowledge;
  header.length = static_cast<uint16_t>(payload.size());
  header.ackId = ackId;
  ToNetworkOrder(header);
  std::memcpy(out.data(), &header, GvcpHeaderSize);
  if (!payload.empty()) std::memmove(out.data() + GvcpHeaderSize, payload.data(), payload.size());
  return GvcpHeaderSize + payload.size();
}
