// Names of the status codes and the POSIX error table.
#include "TqApi/runtime/StatusCode.h"

#include <cerrno>

// Gives each constant of StatusCode.h its own spelling. The switch has no default, so any value
// without a case falls through to the return after it: for example 9, 11 to 13, 1005, or anything
// above 1011.
const char* StatusCodeName(StatusCode status) {
  switch (status) {
    case StatusOk:
      return "StatusOk";
    case StatusDevice:
      return "StatusDevice";
    case StatusInternal:
      return "StatusInternal";
    case StatusHandle:
      return "StatusHandle";
    case StatusArgument:
      return "StatusArgument";
    case StatusState:
      return "StatusState";
    case StatusNoDevice:
      return "StatusNoDevice";
    case StatusInUse:
      return "StatusInUse";
    case StatusNoContact:
      return "StatusNoContact";
    case StatusResources:
      return "StatusResources";
    case StatusAborted:
      return "StatusAborted";
    case StatusTimeout:
      return "StatusTimeout";
    case StatusRejected:
      return "StatusRejected";
    case StatusWrongKind:
      return "StatusWrongKind";
    case StatusProtected:
      return "StatusProtected";
    case StatusNotAvailable:
      return "StatusNotAvailable";
    case StatusNotSupported:
      return "StatusNotSupported";
    case StatusAlreadyActive:
      return "StatusAlreadyActive";
    case StatusUnexpected:
      return "StatusUnexpected";
    case StatusNoResources:
      return "StatusNoResources";
    case StatusPlatformFailure:
      return "StatusPlatformFailure";
    case StatusEmpty:
      return "StatusEmpty";
    case StatusSizeOutOfRange:
      return "StatusSizeOutOfRange";
    case StatusConnectionReset:
      return "StatusConnectionReset";
    case StatusNetworkFailure:
      return "StatusNetworkFailure";
    case StatusNoMore:
      return "StatusNoMore";
    case StatusNoStream:
      return "StatusNoStream";
  }
  // Reached for codes that have no constant. The caller always gets a static string, never null.
  return "StatusUnknown";
}

// Each listed error number maps to the closest status. Any other number, including a negative one,
// becomes StatusPlatformFailure (1004), which TqResultFromStatus turns into StatusInternal (2)
// where it leaves the library.
StatusCode StatusFromErrno(int error) {
  switch (error) {
    case 0:
      return StatusOk;
    // Faults of the device or the call itself.
    case EIO:
    case ENOSYS:
      return StatusInternal;
    case ENOENT:
    case ENOTDIR:
      return StatusNoDevice;
    case EACCES:
    case EPERM:
      return StatusNoContact;
    // ENOMEM gives the internal StatusNoResources (1003), not the public StatusResources (10).
    // Both reach callers as 10, because TqResultFromStatus maps 1003 to StatusResources.
    case ENOMEM:
      return StatusNoResources;
    case EBUSY:
      return StatusInUse;
    case EINVAL:
    case EFAULT:
      return StatusArgument;
    case ECANCELED:
      return StatusAborted;
    // The system ran out of threads or descriptors: "no system resources".
    case EAGAIN:
    case EMFILE:
    case ENFILE:
      return StatusResources;
    default:
      return StatusPlatformFailure;
  }
}
