// One camera event as the library hands it upwards (session, transport, bus
// manager, application callbacks): 32 bytes, fixed layout, host order.
#pragma once

#include <cstddef>
#include <cstdint>

struct uEventRecord {
  uint32_t eventId = 0;
  uint32_t timestampLow = 0;
  uint32_t timestampHigh = 0;
  uint32_t blockId = 0;
  // The stream channel of the event is not kept; the rest stays zero.
  uint8_t reserved[16] = {};
};
static_assert(sizeof(uEventRecord) == 32, "an event record is 32 bytes");

// Records taken from one event packet at most.
constexpr size_t EventRecordsPerPacket = 33;
