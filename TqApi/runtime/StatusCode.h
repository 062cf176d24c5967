// The library's internal result word. 0 is success, 1..999 are public result
// codes carried unchanged, 1000 and above are internal and never leave the
// library (they are mapped to public codes at the boundary).
#pragma once

#include <cstdint>

using StatusCode = uint32_t;

// Public codes that the inner layers produce themselves.
constexpr StatusCode StatusOk = 0;
constexpr StatusCode StatusDevice = 1;         // device reported a failure on its side
constexpr StatusCode StatusInternal = 2;       // internal failure
constexpr StatusCode StatusHandle = 3;         // unknown handle
constexpr StatusCode StatusArgument = 4;       // bad argument
constexpr StatusCode StatusState = 5;          // not initialised / bad state
constexpr StatusCode StatusNoDevice = 6;       // no such device / entry
constexpr StatusCode StatusInUse = 7;          // busy or in use
constexpr StatusCode StatusNoContact = 8;      // device did not answer / link lost
constexpr StatusCode StatusResources = 10;     // no resources
constexpr StatusCode StatusAborted = 14;       // aborted
constexpr StatusCode StatusTimeout = 17;       // a wait timed out
constexpr StatusCode StatusRejected = 18;      // device rejected a parameter
constexpr StatusCode StatusWrongKind = 19;     // not a GigE device
constexpr StatusCode StatusProtected = 20;     // access refused / write-protected
constexpr StatusCode StatusNotAvailable = 21;  // cannot be opened in that role

// Internal codes.
constexpr StatusCode StatusNotSupported = 1000;
constexpr StatusCode StatusAlreadyActive = 1001;
constexpr StatusCode StatusUnexpected = 1002;
constexpr StatusCode StatusNoResources = 1003;
constexpr StatusCode StatusPlatformFailure = 1004;
constexpr StatusCode StatusEmpty = 1006;
constexpr StatusCode StatusSizeOutOfRange = 1007;
constexpr StatusCode StatusConnectionReset = 1008;
constexpr StatusCode StatusNetworkFailure = 1009;
constexpr StatusCode StatusNoMore = 1010;
constexpr StatusCode StatusNoStream = 1011;

// Name of a status for traces and test output ("StatusTimeout"); public
// codes the runtime has no constant for read "StatusUnknown".
const char* StatusCodeName(StatusCode status);

// A POSIX error number (errno, or the result of a pthread call) as a status.
// Mirrors the meaning of the runtime's system-error table: 0 is success,
// anything without a better code is StatusPlatformFailure.
StatusCode StatusFromErrno(int error);

// The public result (tTqResult of TqApi/api/TqApi.h) of an internal status,
// applied wherever a status leaves the library. Public codes pass unchanged;
// StatusNotSupported means the device or class cannot do it
// (StatusNotAvailable); running out of memory and network failures are
// StatusResources; every other internal code is StatusInternal, so no
// internal code reaches a caller.
constexpr uint32_t TqResultFromStatus(StatusCode status) {
  if (status < 1000) return status;
  if (status == StatusNotSupported) return StatusNotAvailable;
  if (status == StatusNoResources || status == StatusNetworkFailure) return StatusResources;
  return StatusInternal;
}
