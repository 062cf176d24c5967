// Devices that read (or write) fewer registers per command than a payload
// holds: reading several registers in one READREG_CMD ("concatenation") is
// optional for GigE Vision devices. A device tells through its GVCP
// capability register whether it concatenates; one that does not, or that
// answers fewer values than asked, is served in pieces: one register per
// command, or as many as it answered.
#pragma once

#include <cstdint>

#include "TqApi/gige/TqRegisterPackets.h"
#include "TqApi/runtime/StatusCode.h"

// The concatenation bit of the GVCP capability register
// (BootstrapRegister::GvcpCapability), its least significant bit: several
// operations in a single message.
constexpr uint32_t GvcpCapabilityConcatenation = 0x00000001;

// Registers per command a device with this capability word is asked for.
constexpr uint32_t RegistersPerCommand(uint32_t capability) {
  return (capability & GvcpCapabilityConcatenation) != 0 ? static_cast<uint32_t>(ReadRegMaxCount)
                                                         : 1;
}

// The stream channel packet-size register (BootstrapRegister::StreamPacketSize)
// keeps flag bits in its upper half on real cameras (do-not-fragment, pixel
// endianness, a test packet): the size is its lower 16 bits.
constexpr uint32_t StreamPacketSizeOf(uint32_t registerValue) {
  return registerValue & 0xFFFF;
}

// Whether a device refused a command for naming more registers than it
// takes at once: GvcpStatus::INVALID_PARAMETER or NOT_IMPLEMENTED, as library
// statuses (StatusRejected, StatusNotSupported).
bool RefusesConcatenation(StatusCode status);

// What a piece of `asked` registers that ended with `status` (a library
// status) and `received` values says about the registers per command, given
// the `limit` it was asked with: the new limit, or 0 when the status is a
// real failure to be handed to the caller ("refused": RefusesConcatenation).
//   success, all received       -> limit (unchanged)
//   success, fewer (at least 1) -> received
//   success, none               -> 0 (nothing to go on with)
//   refused, asked more than 1  -> 1
//   any other failure           -> 0
uint32_t NextRegistersPerCommand(uint32_t limit, uint32_t asked, StatusCode status,
                                 uint32_t received);

// Reads or writes `count` registers in pieces of at most `limit` (updated as
// the device answers; 0 is taken as 1). `piece(first, n, received)` makes one
// command of registers first .. first + n - 1 and returns its library status
// with the number of registers it covered in `received`. `done` counts the
// registers covered. Returns StatusOk, or the failing piece's status.
template <class tPiece>
StatusCode RegistersInPieces(uint32_t count, uint32_t& limit, uint32_t& done, tPiece&& piece) {
  done = 0;
  if (limit == 0) limit = 1;
  while (done < count) {
    const uint32_t asked = count - done < limit ? count - done : limit;
    uint32_t received = 0;
    const StatusCode status = piece(done, asked, received);
    if (received > asked) received = asked;
    const uint32_t next = NextRegistersPerCommand(limit, asked, status, received);
    if (next == 0) return status != StatusOk ? status : StatusDevice;
    if (status == StatusOk) done += received;
    limit = next;
  }
  return StatusOk;
}
