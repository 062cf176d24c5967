// The library's process-wide state behind the public functions: whether it
// is initialised, the camera manager and the handle map, and the common
// steps every public function follows (readiness, one lock at a time,
// references on handles, the public result of an internal status).
#pragma once

#include <atomic>
#include <cstdint>

#include "TqApi/api/TqApi.h"
#include "TqApi/camera/pTqCamera.h"
#include "TqApi/loader/pTqLoader.h"
#include "TqApi/registry/cTqCameraManager.h"
#include "TqApi/registry/cTqHandleMap.h"
#include "TqApi/runtime/StatusCode.h"
#include "TqApi/runtime/cTqEvent.h"
#include "TqApi/runtime/cTqLocker.h"

class cTqLibrary {
 public:
  // Made on first use and destroyed at process exit, after the trace log
  // it writes to was made and before it goes.
  static cTqLibrary& Instance();

  cTqCameraManager& Manager() { return manager; }
  cTqHandleMap& Handles() { return handles; }
  bool IsReady() const { return libraryReady.load(std::memory_order_acquire); }

  // One public call in progress, from its readiness check to its end: while
  // any exists, TqUnInitialize waits (on a condition) before it closes what
  // is open and stops the threads, so that no call loses its objects under
  // it. Refused (false) when the library is not ready, or is going down.
  class uCall {
   public:
    uCall();
    ~uCall();
    uCall(const uCall&) = delete;
    uCall& operator=(const uCall&) = delete;
    explicit operator bool() const { return admitted; }

   private:
    bool admitted = false;
  };

  // The initialise and uninitialise steps.
  tTqResult Initialize(bool periodic, bool subnet);
  void UnInitialize();

  // The handle steps of a by-handle function: a reference on the handle
  // under the handle map's lock, `operation` under the object's lock, the
  // reference dropped under the handle map's lock again. StatusHandle when
  // the handle is not open, StatusNoDevice when it is closing,
  // StatusWrongKind when it is the other kind of device; else what
  // `operation` returned.
  template <class tOperation>
  StatusCode OnCamera(tTqHandle handle, tOperation&& operation);
  template <class tOperation>
  StatusCode OnLoader(tTqHandle handle, tOperation&& operation);
  // Just the references, for calls that take the object's lock themselves.
  StatusCode ReferenceCamera(tTqHandle handle, pTqCamera*& camera);
  StatusCode ReferenceLoader(tTqHandle handle, pTqLoader*& loader);
  void Unreference(tTqHandle handle);

  // The close steps of TqCameraClose and BldrCameraClose: StatusHandle when
  // the handle is not open (or is already being closed), StatusWrongKind when
  // it is open as the other kind of device (it stays open), else StatusOk
  // whatever the device did.
  StatusCode CloseCamera(tTqHandle handle);
  StatusCode CloseLoader(tTqHandle handle);

 private:
  cTqLibrary();
  ~cTqLibrary();
  // Closes what the caller left open, so that no handle outlives the
  // objects the bus manager drops when it is unprepared.
  void CloseAll();
  // What a close answers when the handle map would not give the object out.
  static StatusCode CloseRefusal(StatusCode removed);

  // Admits a call (counts it) unless the library is not ready.
  bool EnterCall();
  void LeaveCall();

  cTqLocker stateLock;  // one initialise or uninitialise at a time
  // Un-initialisations under way or waiting for stateLock.
  std::atomic<uint32_t> uninitialisers{0};
  // The calls in progress, guarded by callsLock with `admitting`: a call is
  // admitted only while the library is ready and not going down. callEnded
  // is signalled whenever one ends.
  cTqLocker callsLock;
  cTqEvent callEnded;
  uint32_t callsInProgress = 0;
  bool admitting = false;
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
