// The library's process-wide state and the common steps of the public
// functions.
#include "TqApi/api/cTqLibrary.h"

#include "TqApi/api/cTqTraceScope.h"
#include "TqApi/camera/cTqGigEGenicam.h"
#include "TqApi/gige/TqNet.h"
#include "TqApi/gige/cTqMacPrefixFilter.h"
#include "TqApi/loader/cTqGigELoader.h"
#include "TqApi/runtime/pTqThread.h"

namespace {
// Calls in progress on this thread: a public call that un-initialises (from
// a callback it runs, say) must not wait for itself.
thread_local uint32_t callsOnThisThread = 0;
}  // namespace

cTqLibrary::uCall::uCall() : admitted(Instance().EnterCall()) {}

cTqLibrary::uCall::~uCall() {
  if (admitted) Instance().LeaveCall();
}

bool cTqLibrary::EnterCall() {
  cTqAutoLock hold(callsLock);
  if (!admitting) return false;
  ++callsInProgress;
  ++callsOnThisThread;
  return true;
}

void cTqLibrary::LeaveCall() {
  {
    cTqAutoLock hold(callsLock);
    --callsInProgress;
    --callsOnThisThread;
  }
  callEnded.Signal(0);
}

cTqLibrary& cTqLibrary::Instance() {
  static cTqLibrary library;
  return library;
}

cTqLibrary::cTqLibrary() {}

cTqLibrary::~cTqLibrary() {
  // A program that ends without TqUnInitialize still gets its devices
  // closed and the library's threads stopped before the objects go.
  UnInitialize();
}

tTqResult cTqLibrary::Initialize(bool periodic, bool subnet) {
  cTqAutoLock lock(stateLock);
  if (initialiseCalled.load(std::memory_order_acquire)) return TqErrInternal;
  initialiseStatus = StatusOk;
  // The discovery filter's MAC prefixes (TQAPI_MAC_PREFIXES). A malformed
  // list starts nothing: a library that quietly fell back on the default
  // would look for the wrong cameras. The caller may correct it and call
  // again.
  if (cTqMacPrefixFilter::ApplyEnvironment() != StatusOk) return TqErrArgument;
  // The thread-local slot of the library's threads and the timer resolution
  // need no set-up on this platform (pTqThread keeps a thread_local pointer;
  // timers are exact).
  StatusCode status = NetStartup();
  if (status == StatusOk) status = manager.status;
  if (status == StatusOk) status = handles.status;
  if (status == StatusOk) {
    cTqAutoLock managerLock(manager);
    status = manager.Prepare(periodic, subnet);
  }
  initialiseStatus = status;
  {
    cTqAutoLock hold(callsLock);
    admitting = status == StatusOk;
    libraryReady.store(status == StatusOk, std::memory_order_release);
  }
  initialiseCalled.store(true, std::memory_order_release);
  return TqResultFromStatus(status);
}

void cTqLibrary::UnInitialize() {
  // A callback that un-initialises while another thread already does: that
  // one waits for this callback's thread to end, so this call must not wait
  // for that one. The library is down once the other returns.
  const bool fromLibraryThread = pTqThread::Current() != nullptr;
  if (uninitialisers.fetch_add(1, std::memory_order_acq_rel) != 0 && fromLibraryThread) {
    uninitialisers.fetch_sub(1, std::memory_order_acq_rel);
    return;
  }
  struct uLeave {
    std::atomic<uint32_t>& count;
    ~uLeave() { count.fetch_sub(1, std::memory_order_acq_rel); }
  } leave{uninitialisers};
  cTqAutoLock lock(stateLock);
  if (!initialiseCalled.load(std::memory_order_acquire)) return;
  {
    // New calls see the library not ready from here on; the calls already
    // in progress (a transfer, a close waiting for it, an open, a list) end
    // before anything they use goes. Each of them is bounded: device
    // requests by their retries, erase polls by the loader's busy limit,
    // seeks by their 4 s.
    callsLock.Lock();
    admitting = false;
    libraryReady.store(false, std::memory_order_release);
    // A wait on the event, reset under the lock before the count is read
    // again: a call that ends after the look signals it after the reset.
    while (callsInProgress != callsOnThisThread) {
      callEnded.Reset();
      callsLock.Unlock();
      callEnded.WaitFor(0);
      callsLock.Lock();
    }
    callsLock.Unlock();
  }
  if (manager.status == StatusOk && initialiseStatus == StatusOk) {
    CloseAll();
    // Not under the manager lock: unpreparing joins the notifier threads,
    // and a link callback running there may be waiting for that lock.
    initialiseStatus = manager.Unprepare();
  }
  NetShutdown();
  initialiseCalled.store(false, std::memory_order_release);
}

void cTqLibrary::CloseAll() {
  // No public call runs any more, so no other close holds a handle: each
  // close here takes its handle out of the map. One that could not (never
  // expected) ends the walk rather than spinning on it.
  for (;;) {
    cTqHandleMap::uCursor cursor;
    {
      cTqAutoLock lock(handles);
      if (handles.Rewind(cursor) != StatusOk) return;
    }
    const StatusCode closed =
        cursor.camera != nullptr ? CloseCamera(cursor.handle) : CloseLoader(cursor.handle);
    if (closed != StatusOk) return;
  }
}

StatusCode cTqLibrary::ReferenceCamera(tTqHandle handle, pTqCamera*& camera) {
  cTqAutoLock lock(handles);
  if (!handles.Exists(handle)) return StatusHandle;
  return handles.Reference(handle, camera);
}

StatusCode cTqLibrary::ReferenceLoader(tTqHandle handle, pTqLoader*& loader) {
  cTqAutoLock lock(handles);
  if (!handles.Exists(handle)) return StatusHandle;
  return handles.Reference(handle, loader);
}

void cTqLibrary::Unreference(tTqHandle handle) {
  cTqAutoLock lock(handles);
  handles.Unreference(handle);
}

StatusCode cTqLibrary::CloseRefusal(StatusCode removed) {
  // A handle of the other kind is open and stays so: the caller picked the
  // wrong close, which is not the same as a handle that is not open.
  return removed == StatusWrongKind ? StatusWrongKind : StatusHandle;
}

StatusCode cTqLibrary::CloseCamera(tTqHandle handle) {
  // A close from one of the camera's own frame callbacks would wait for that
  // very callback to end: refused (with the deadlock report) before the
  // handle is given up, as the frame waits are.
  {
    pTqCamera* open = nullptr;
    if (ReferenceCamera(handle, open) == StatusOk) {
      const bool ownCallback = open->OnLooperThread();
      Unreference(handle);
      if (ownCallback) return StatusState;
    }
  }
  pTqCamera* camera = nullptr;
  uint32_t uniqueId = 0;
  {
    cTqAutoLock lock(handles);
    uniqueId = handles.GetUIDFromHandle(handle);
    if (StatusCode removed = handles.Remove(handle, camera); removed != StatusOk)
      return CloseRefusal(removed);
  }
  {
    cTqAutoLock lock(*camera);
    camera->DequeueFrames();
  }
  // Without the lock: the frame looper needs it to finish the frames.
  camera->WaitForQueueEmpty(0);
  {
    cTqAutoLock lock(*camera);
    camera->Close();
  }
  {
    cTqAutoLock lock(manager);
    manager.DiscardCamera(uniqueId);
  }
  return StatusOk;
}

StatusCode cTqLibrary::CloseLoader(tTqHandle handle) {
  pTqLoader* loader = nullptr;
  uint32_t uniqueId = 0;
  {
    cTqAutoLock lock(handles);
    uniqueId = handles.GetUIDFromHandle(handle);
    if (StatusCode removed = handles.Remove(handle, loader); removed != StatusOk)
      return CloseRefusal(removed);
  }
  {
    cTqAutoLock lock(*loader);
    loader->Close();
  }
  {
    cTqAutoLock lock(manager);
    manager.DiscardLoader(uniqueId);
  }
  return StatusOk;
}
