// The protocol status table.
#include "TqApi/gige/TqGvcpStatus.h"

// The parameter is wider than the 16-bit status words, so library-made codes go through the same
// switch. Statuses that share a result fall through to one return.
StatusCode GvcpStatusToStatus(uint32_t protocolStatus) {
  switch (protocolStatus) {
    case GvcpStatus::SUCCESS:
      return StatusOk;
    case GvcpStatus::NOT_IMPLEMENTED:
      return StatusNotSupported;
    case GvcpStatus::INVALID_PARAMETER:
      return StatusRejected;
    case GvcpStatus::INVALID_ADDRESS:
    case GvcpStatus::BAD_ALIGNMENT:
    case GvcpStatus::MSG_MISMATCH:
    case GvcpStatus::INVALID_PROTOCOL:
    case GvcpStatus::INVALID_HEADER:
      return StatusInternal;
    case GvcpStatus::WRITE_PROTECT:
    case GvcpStatus::ACCESS_DENIED:
      return StatusProtected;
    case GvcpStatus::BUSY:
      return StatusInUse;
    case GvcpStatus::LOCAL_PROBLEM:
    case GvcpStatus::DATA_OVERRUN:
      return StatusDevice;
    case GvcpStatus::NO_MSG:
      // NO_MSG is also the library's own result for a command whose retries all timed out. A
      // camera that never answers therefore ends as StatusNoContact.
      return StatusNoContact;
    case GvcpStatus::PACKET_UNAVAILABLE:
      return StatusNoDevice;
    // Any status added to GvcpStatus but not listed above ends up here.
    default:
      return StatusPlatformFailure;
  }
}
