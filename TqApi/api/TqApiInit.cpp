// The public functions that initialise and uninitialise the library, and the
// link-event callbacks.
#include "TqApi/api/TqApi.h"
#include "TqApi/api/cTqLibrary.h"
#include "TqApi/api/cTqTraceScope.h"

namespace {

cTqLibrary& Library() {
  return cTqLibrary::Instance();
}

}  // namespace

extern "C" {

tTqResult TqInitialize(void) {
  TQ_TRACE("TqInitialize");
  return Library().Initialize(true, false);
}

tTqResult TqInitializeNoPooling(void) {
  TQ_TRACE("TqInitialize");
  return Library().Initialize(false, false);
}

tTqResult TqInitializeSubnetDisco(void) {
  TQ_TRACE("TqInitializeSubnetDisco");
  return Library().Initialize(true, true);
}

void TqUnInitialize(void) {
  TQ_TRACE("TqUnInitialize");
  Library().UnInitialize();
}

tTqResult TqLinkCallbackRegister(tTqLinkCallback callback, uint32_t event, void* context) {
  TQ_TRACE("TqLinkCallbackRegister");
  const cTqLibrary::uCall call;
  if (!call) return TqErrState;
  if (callback == nullptr) return TqErrArgument;
  cTqCameraManager& manager = Library().Manager();
  cTqAutoLock lock(manager);
  return TqResultFromStatus(manager.RegisterCallback(event, callback, context));
}

tTqResult TqLinkCallbackUnRegister(tTqLinkCallback callback, uint32_t event) {
  TQ_TRACE("TqLinkCallbackUnRegister");
  cTqCameraManager& manager = Library().Manager();
  StatusCode status;
  {
    const cTqLibrary::uCall call;
    if (!call) return TqErrState;
    cTqAutoLock lock(manager);
    status = manager.UnregisterCallback(event, callback);
  }
  // Without the manager lock, and no longer counted as a call in progress:
  // the callback's call may be waiting for that lock, or un-initialising.
  if (status == StatusOk) manager.WaitForCallEnd(event, callback);
  return TqResultFromStatus(status);
}

}  // extern "C"
