// Which datagram a command controller takes as the answer to its outstanding
// command. Everything else is dropped silently and the command keeps waiting
// (and being retransmitted).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "TqApi/gige/TqGvcpHeaders.h"

// The rules on a header already in host order: the datagram is at least a
// header long, payload length + 8 equals its size, the acknowledge id is the
// outstanding request id, and the acknowledge code is the expected one or the
// command code itself (some devices echo the command code).
bool AcceptAcknowledge(const uGvcpAckHeader& header, size_t datagramSize, uint16_t requestId,
                       uint16_t expectedAcknowledge, uint16_t commandCode);

// Reads the header of `datagram` and applies the rules; on true `header` is
// the acknowledge header in host order and the payload is datagram[8...].
bool ReadAcknowledge(std::span<const uint8_t> datagram, uint16_t requestId,
                     uint16_t expectedAcknowledge, uint16_t commandCode, uGvcpAckHeader& header);
