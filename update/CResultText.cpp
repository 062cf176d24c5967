// Words and names of the library's result codes.
#include "update/CResultText.h"

// Each named code gets a fixed phrase. Any other value falls to the default, which names the code
// through ResultName so the message still identifies it.
std::string ResultWords(tTqResult result) {
  switch (result) {
    // TqOk gets a phrase too, so every value passed in yields a sentence part.
    case TqOk:
      return "it succeeded";
    case TqErrDevice:
      return "the device reported a failure on its side";
    case TqErrInternal:
      return "the camera library failed internally";
    case TqErrHandle:
      return "the device was not open (or no longer)";
    case TqErrArgument:
      return "the camera library refused the values it was given";
    case TqErrState:
      return "the camera library was not ready for it (not started, or the device is in use in "
             "this program)";
    case TqErrNoDevice:
      return "the device is not known to the camera library (not found, or gone)";
    case TqErrInUse:
      return "the device or a resource of this computer is in use";
    case TqErrNoContact:
      return "the camera did not answer";
    case TqErrNoResources:
      return "this computer ran short of memory or network resources";
    case TqErrAborted:
      return "it was aborted";
    case TqErrTimeout:
      return "the camera took too long to answer";
    case TqErrRejected:
      return "the device rejected the request";
    case TqErrWrongKind:
      return "the device is not reached over GigE";
    case TqErrProtected:
      return "the device refused access, or its flash is write-protected";
    case TqErrNotAvailable:
      return "the device does not support it, or cannot be opened that way";
    // An unnamed code N reads "the camera library reported an unexpected failure (TqResultN)".
    default:
      return "the camera library reported an unexpected failure (" + ResultName(result) + ")";
  }
}

// Each case returns the enumerator's own spelling. ResultWords' default relies on this function to
// name codes it has no phrase for, so a code added to one switch may belong in the other.
std::string ResultName(tTqResult result) {
  switch (result) {
    case TqOk:
      return "TqOk";
    case TqErrDevice:
      return "TqErrDevice";
    case TqErrInternal:
      return "TqErrInternal";
    case TqErrHandle:
      return "TqErrHandle";
    case TqErrArgument:
      return "TqErrArgument";
    case TqErrState:
      return "TqErrState";
    case TqErrNoDevice:
      return "TqErrNoDevice";
    case TqErrInUse:
      return "TqErrInUse";
    case TqErrNoContact:
      return "TqErrNoContact";
    case TqErrNoResources:
      return "TqErrNoResources";
    case TqErrAborted:
      return "TqErrAborted";
    case TqErrTimeout:
      return "TqErrTimeout";
    case TqErrRejected:
      return "TqErrRejected";
    case TqErrWrongKind:
      return "TqErrWrongKind";
    case TqErrProtected:
      return "TqErrProtected";
    case TqErrNotAvailable:
      return "TqErrNotAvailable";
    // std::to_string gives the code's decimal value, so an unnamed code N reads "TqResultN".
    default:
      return "TqResult" + std::to_string(result);
  }
}
