// The two 8-byte headers of the control protocol: the command header that
// opens every packet sent to a camera (and every command a camera sends), and
// the acknowledge header of every answer. With them the size limits that all
// senders and receivers share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Every datagram buffer of the protocol is this big, so a payload holds at
// most 540 bytes.
constexpr size_t GvcpHeaderSize = 8;
constexpr size_t GvcpMaxDatagram = 548;
constexpr size_t GvcpMaxPayload = GvcpMaxDatagram - GvcpHeaderSize;

// First byte of every command.
constexpr uint8_t GvcpKey = 0x42;

namespace GvcpFlag {
constexpr uint8_t AckRequired = 0x01;
// Discovery only: the device may broadcast its answer.
constexpr uint8_t BroadcastAck = 0x10;
// Replaces AckRequired on every command of a controller in
// cTqGigEController::Mode::LoaderOwnAckFlag: the loader expects its own flag.
constexpr uint8_t LoaderAckRequired = 0x80;
}  // namespace GvcpFlag

// A command's flags as a controller in Mode::LoaderOwnAckFlag sends them:
// AckRequired is replaced by the loader's own LoaderAckRequired, other bits
// stay.
constexpr uint8_t GvcpLoaderOwnAckFlags(uint8_t flags) {
  return (flags & GvcpFlag::AckRequired)
             ? static_cast<uint8_t>((flags & ~GvcpFlag::AckRequired) | GvcpFlag::LoaderAckRequired)
             : flags;
}

struct uGvcpCommandHeader {
  uint8_t key = GvcpKey;
  uint8_t flags = 0;
  uint16_t command = 0;
  uint16_t length = 0;  // payload bytes, header not counted
  uint16_t requestId = 0;
};
static_assert(sizeof(uGvcpCommandHeader) == GvcpHeaderSize);

struct uGvcpAckHeader {
  uint16_t status = 0;  // protocol status (GvcpStatus, TqGvcpStatus.h)
  uint16_t acknowledge = 0;
  uint16_t length = 0;  // payload bytes, header not counted
  uint16_t ackId = 0;   // the request id being answered
};
static_assert(sizeof(uGvcpAckHeader) == GvcpHeaderSize);

// In-place reordering: to network order just before sending, to host order
// just after receiving. Only the numeric fields are touched.
void ToNetworkOrder(uGvcpCommandHeader& header);
void ToHostOrder(uGvcpCommandHeader& header);
void ToNetworkOrder(uGvcpAckHeader& header);
void ToHostOrder(uGvcpAckHeader& header);

// The first 8 bytes in host order; false (and `header` untouched) when the
// datagram is shorter than a header.
bool ReadCommandHeader(std::span<const uint8_t> datagram, uGvcpCommandHeader& header);
bool ReadAckHeader(std::span<const uint8_t> datagram, uGvcpAckHeader& header);

// A command a camera sends to the library (events): a header with key 0x42
// whose payload fits in the datagram (payload length + 8 <= datagram size).
bool ReadIncomingCommand(std::span<const uint8_t> datagram, uGvcpCommandHeader& header);

// The payload bytes a header announces, cut to what the datagram holds.
std::span<const uint8_t> GvcpPayload(std::span<const uint8_t> datagram, uint16_t length);

// Header plus payload into `out`; the datagram length, or 0 when the payload
// exceeds 540 bytes or `out` is too small.
size_t BuildGvcpCommand(std::span<uint8_t> out, uint8_t flags, uint16_t command, uint16_t requestId,
                        std::span<const uint8_t> payload = {});
size_t BuildGvcpAck(std::span<uint8_t> out, uint16_t status, uint16_t acknowledge, uint16_t ackId,
                    std::span<const uint8_t> payload = {});
