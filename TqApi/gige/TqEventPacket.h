// Events a camera sends to the library's event listener: EVENT_CMD carries a
// sequence of 16-byte events; EVENT_ACK and EVENTDATA_ACK answer them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "TqApi/gige/TqGvcpHeaders.h"

struct uGvcpEvent {
  uint16_t reserved;
  uint16_t eventId;
  uint16_t streamChannel;
  uint16_t blockId;
  uint32_t timestampHigh;
  uint32_t timestampLow;
};
constexpr size_t GvcpEventSize = 16;
static_assert(sizeof(uGvcpEvent) == GvcpEventSize);
// Events taken from one packet; the rest of a longer packet is ignored.
constexpr size_t GvcpMaxEventsPerPacket = 33;

using tGvcpEvents = std::array<uGvcpEvent, GvcpMaxEventsPerPacket>;

void ToNetworkOrder(uGvcpEvent& event);
void ToHostOrder(uGvcpEvent& event);

// The events of an EVENT_CMD payload in host order: payload length / 16 of
// them, at most 33; an incomplete last event is ignored. Returns the count.
size_t ReadEvents(std::span<const uint8_t> payload, tGvcpEvents& events);

// An EVENT_CMD datagram as the listener takes it: a command from the camera
// (key 0x42, payload within the datagram) with the event command code. On
// true `header` is in host order and `count` events are in `events`.
bool ReadEventCommand(std::span<const uint8_t> datagram, uGvcpCommandHeader& header,
                      tGvcpEvents& events, size_t& count);

// EVENT_ACK / EVENTDATA_ACK: header only, status GvcpStatus::SUCCESS, length
// 0, acknowledge id = the command's request id.
size_t BuildEventAck(std::span<uint8_t> out, uint16_t acknowledge, uint16_t requestId);
