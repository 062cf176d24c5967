// Event packets.
#include "TqApi/gige/TqEventPacket.h"

#include <algorithm>
#include <cstring>

#include "TqApi/gige/TqByteOrder.h"
#include "TqApi/gige/TqGvcpCodes.h"
#include "TqApi/gige/TqGvcpStatus.h"

// Every field except reserved is reordered in place. ToHostOrder only calls this function, so one
// reordering serves both directions.
void ToNetworkOrder(uGvcpEvent& event) {
  TqReorder(event.eventId);
  TqReorder(event.streamChannel);
  TqReorder(event.blockId);
  TqReorder(event.timestampHigh);
  TqReorder(event.timestampLow);
}
void ToHostOrder(uGvcpEvent& event) {
  ToNetworkOrder(event);
}

size_t ReadEvents(std::span<const uint8_t> payload, tGvcpEvents& events) {
  // Incomplete trailing events and anything past 33 events are dropped. For example, a 70-byte
  // payload gives 70 / 16 = 4 events and loses 6 bytes, and a 600-byte payload gives 37, which is
  // cut to 33.
  const size_t count = std::min(payload.size() / GvcpEventSize, GvcpMaxEventsPerPacket);
  for (size_t i = 0; i < count; ++i) {
    std::memcpy(&events[i], payload.data() + i * GvcpEventSize, GvcpEventSize);
    ToHostOrder(events[i]);
  }
  return count;
}

bool ReadEventCommand(std::span<const uint8_t> datagram, uGvcpCommandHeader& header,
                      tGvcpEvents& events, size_t& count) {
  uGvcpCommandHeader h;
  // On any failure `header`, `events` and `count` keep their old values.
  if (!ReadIncomingCommand(datagram, h) || h.command != GvcpCode::EVENT_CMD) return false;
  header = h;
  // ReadIncomingCommand has already checked that the announced length fits, so GvcpPayload returns
  // exactly that many bytes.
  count = ReadEvents(GvcpPayload(datagram, h.length), events);
  return true;
}

// The caller passes EVENT_ACK or EVENTDATA_ACK as `acknowledge`, and the command's request id
// becomes the ack id.
size_t BuildEventAck(std::span<uint8_t> out, uint16_t acknowledge, uint16_t requestId) {
  return BuildGvcpAck(out, GvcpStatus::SUCCESS, acknowledge, requestId);
}
