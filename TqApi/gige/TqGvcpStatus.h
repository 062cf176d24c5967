// Protocol status words (the first field of every acknowledge) and their
// translation into library statuses.
#pragma once

#include <cstdint>

#include "TqApi/runtime/StatusCode.h"

namespace GvcpStatus {

constexpr uint16_t SUCCESS = 0x0000;
constexpr uint16_t NOT_IMPLEMENTED = 0x8001;
constexpr uint16_t INVALID_PARAMETER = 0x8002;
constexpr uint16_t INVALID_ADDRESS = 0x8003;
constexpr uint16_t WRITE_PROTECT = 0x8004;
constexpr uint16_t BAD_ALIGNMENT = 0x8005;
constexpr uint16_t ACCESS_DENIED = 0x8006;
constexpr uint16_t BUSY = 0x8007;
constexpr uint16_t LOCAL_PROBLEM = 0x8008;
constexpr uint16_t MSG_MISMATCH = 0x8009;
constexpr uint16_t INVALID_PROTOCOL = 0x800A;
// Also what the library itself gives a command whose retries all timed out,
// or whose link was lost.
constexpr uint16_t NO_MSG = 0x800B;
constexpr uint16_t PACKET_UNAVAILABLE = 0x800C;
constexpr uint16_t DATA_OVERRUN = 0x800D;
constexpr uint16_t INVALID_HEADER = 0x800E;
// Library-made: the command could not be built.
constexpr uint16_t NOT_BUILT = 0x8FFF;

}  // namespace GvcpStatus

// A command's final status (protocol status or one of the library-made ones)
// as a library status: SUCCESS StatusOk; NOT_IMPLEMENTED StatusNotSupported;
// INVALID_PARAMETER StatusRejected; INVALID_ADDRESS, BAD_ALIGNMENT,
// MSG_MISMATCH, INVALID_PROTOCOL, INVALID_HEADER StatusInternal;
// WRITE_PROTECT, ACCESS_DENIED StatusProtected; BUSY StatusInUse;
// LOCAL_PROBLEM, DATA_OVERRUN StatusDevice; NO_MSG StatusNoContact;
// PACKET_UNAVAILABLE StatusNoDevice; anything else (NOT_BUILT among them)
// StatusPlatformFailure.
StatusCode GvcpStatusToStatus(uint32_t protocolStatus);
