// Registers in pieces: what a device's answer says about how many registers
// it takes per command.
#include "TqApi/gige/TqRegisterPieces.h"

#include "TqApi/gige/TqGvcpStatus.h"

bool RefusesConcatenation(StatusCode status) {
  return status == GvcpStatusToStatus(GvcpStatus::INVALID_PARAMETER) ||
         status == GvcpStatusToStatus(GvcpStatus::NOT_IMPLEMENTED);
}

uint32_t NextRegistersPerCommand(uint32_t limit, uint32_t asked, StatusCode status,
                                 uint32_t received) {
  if (status == StatusOk) {
    if (received >= asked) return limit == 0 ? 1 : limit;
    // Fewer values than asked: the device serves that many at a time.
    return received;
  }
  // A refusal of several registers at once is the device's limit, not a
  // failure of the registers: ask again one at a time.
  if (asked > 1 && RefusesConcatenation(status)) return 1;
  return 0;
}
