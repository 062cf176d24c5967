// The library's process-wide state behind the public functions: whether it
// is initialised, the camera manager and the handle map, and the common
// steps every public function follows (readiness, one lock at a time,
// references on handles, rule M).
#pragma once

#include <atomic>
#include <cstdint>

#include "TqApi/api/TqApi.h"
#include "TqApi/camera/pTqCamera.h"
#include "TqApi/loader/pTqLoader.h"
#include "TqApi/registry/cTqCameraManager.h"
#include "TqApi/registry/cTqHandleMap.h"
#include "TqApi/runtime/StatusCode.h"
#include "TqApi/runtime/cTqLocker.h"

class cTqLibrary {
 public:
  // Made on first use and destroyed at process exit, after the trace log
  // it writes to was made and before it goes.
  static cTqLibrary& Instance();

  cTqCameraManager& Manager() { return manager; }
  cTqHandleMap& Handles() { return handles; }
  bool IsReady() const { return libraryReady.load(std::memory_order_acquire); }

  // The initialise and uninitialise steps.
  tTqResult Initialize(bool periodic, bool subnet);
  void UnInitialize();

  // The handle steps of a by-handle function: a reference on the handle
  // under the handle map's lock, `operation` under the object's lock, the
  // reference dropped under the handle map's lock again. 3 when the handle
  // is not open, 6 when it is closing, 19 when it is the other kind of
  // device; else what `operation` returned.
  template <class tOperation>
  StatusCode OnCamera(tTqHandle handle, tOperation&& operation);
  template <class tOperation>
  StatusCode OnLoader(tTqHandle handle, tOperation&& operation);
  // Just the references, for calls that take the object's lock themselves.
  StatusCode ReferenceCamera(tTqHandle handle, pTqCamera*& camera);
  StatusCode ReferenceLoader(tTqHandle handle, pTqLoader*& loader);
  void Unreference(tTqHandle handle);

  // The close steps of TqCameraClose and BldrCameraClose: 3 when the handle
  // is not open (or is already being closed), else 0 whatever the device did.
  StatusCode CloseCamera(tTqHandle handle);
  StatusCode CloseLoader(tTqHandle handle);

 private:
  cTqLibrary();
  ~cTqLibrary();
  // Closes what the caller left open, so that no handle outlives the
  // objects the bus manager drops when it is unprepared.
  void CloseAll();

  cTqLocker stateLock;  // one initialise or uninitialise at a time
  std::atomic<bool> initialiseCalled{false};
  std::atomic<bool> libraryReady{false};
  StatusCode initialiseStatus = StatusOk;
  cTqCameraManager manager;
  cTqHandleMap handles;
};

template <class tOperation>
StatusCode cTqLibrary::OnCamera(tTqHandle handle, tOperation&& operation) {
  pTqCamera* camera = nullptr;
  StatusCode status = ReferenceCamera(handle, camera);
  if (status != StatusOk) return status;
  {
    cTqAutoLock lock(*camera);
    status = operation(*camera);
  }
  Unreference(handle);
  return status;
}

template <class tOperation>
StatusCode cTqLibrary::OnLoader(tTqHandle handle, tOperation&& operation) {
  pTqLoader* loader = nullptr;
  StatusCode status = ReferenceLoader(handle, loader);
  if (status != StatusOk) return status;
  {
    cTqAutoLock lock(*loader);
    status = operation(*loader);
  }
  Unreference(handle);
  return status;
}
