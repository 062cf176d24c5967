// Request ids: a 16-bit counter per sender that starts at 1, is carried
// unchanged by retransmissions and skips 0 when it wraps.
#pragma once

#include <cstdint>

constexpr uint16_t GvcpFirstRequestId = 1;

// The id after `id`: 0xFFFF is followed by 1, never by 0.
constexpr uint16_t NextRequestId(uint16_t id) {
  return id == 0xFFFF ? GvcpFirstRequestId : static_cast<uint16_t>(id + 1);
}
