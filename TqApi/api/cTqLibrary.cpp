// The library's process-wide state and the common steps of the public
// functions.
#include "TqApi/api/cTqLibrary.h"

#include "TqApi/api/cTqTraceScope.h"
#include "TqApi/camera/cTqGigEGenicam.h"
#include "TqApi/gige/TqNet.h"
#include "TqApi/loader/cTqGigELoader.h"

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
  libraryReady.store(status == StatusOk, std::memory_order_release);
  initialiseCalled.store(true, std::memory_order_release);
  return TqResultFromStatus(status);
}

void cTqLibrary::UnInitialize() {
  cTqAutoLock lock(stateLock);
  if (!initialiseCalled.load(std::memory_order_acquire)) return;
  // New calls see the library not ready from here on.
  libraryReady.store(false, std::memory_order_release);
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
  for (;;) {
    cTqHandleMap::uCursor cursor;
    {
      cTqAutoLock lock(handles);
      if (handles.Rewind(cursor) != StatusOk) return;
    }
    if (cursor.camera != nullptr) {
      CloseCamera(cursor.handle);
    } else {
      CloseLoader(cursor.handle);
    }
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

StatusCode cTqLibrary::CloseCamera(tTqHandle handle) {
  pTqCamera* camera = nullptr;
  uint32_t uniqueId = 0;
  {
    cTqAutoLock lock(handles);
    uniqueId = handles.GetUIDFromHandle(handle);
    if (handles.Remove(handle, camera) != StatusOk) return StatusHandle;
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
    if (handles.Remove(handle, loader) != StatusOk) return StatusHandle;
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
