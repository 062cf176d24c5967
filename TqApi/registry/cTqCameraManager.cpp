// The camera manager: the device registry's entry and the application's
// callbacks.
#include "TqApi/registry/cTqCameraManager.h"

#include <cstring>
#include <new>
#include <utility>

#include "TqApi/api/cTqTraceScope.h"
#include "TqApi/registry/cTqGigEBusManager.h"
#include "TqApi/runtime/pTqThread.h"

// Event records from the bus reach callbacks as tTqCameraEvent through a reinterpret_cast in
// HandleCameraEvent, with no copy, so both layouts must agree in size and at blockId.
static_assert(sizeof(tTqCameraEvent) == sizeof(uEventRecord),
              "camera events cross the boundary as they are");
static_assert(offsetof(tTqCameraEvent, blockId) == offsetof(uEventRecord, blockId));

// A failure already in status stops construction at once; each later step also stops at its first
// failure and leaves that code in status.
cTqCameraManager::cTqCameraManager() {
  TQ_TRACE("cTqCameraManager::cTqCameraManager");
  if (status != StatusOk) return;
  callbacks = new (std::nothrow) uCallbacks;
  if (callbacks == nullptr) {
    status = StatusNoResources;
    return;
  }
  // The callback lock is made together with the record, and its failure becomes the manager's
  // status.
  if (callbacks->callbackLock.status != StatusOk) {
    status = callbacks->callbackLock.status;
    return;
  }
  busManager = new (std::nothrow) cTqGigEBusManager(this);
  if (busManager == nullptr) {
    status = StatusNoResources;
    return;
  }
  // The bus manager's own construction status becomes the manager's.
  status = busManager->status;
}

cTqCameraManager::~cTqCameraManager() {
  TQ_TRACE("cTqCameraManager::~cTqCameraManager");
  // The bus manager stops its notifier threads, which call this object,
  // before the callbacks go.
  delete busManager;
  busManager = nullptr;
  delete callbacks;
  callbacks = nullptr;
}

StatusCode cTqCameraManager::Prepare(bool periodic, bool subnet) {
  TQ_TRACE("cTqCameraManager::Prepare");
  return busManager->Prepare(periodic, subnet);
}

StatusCode cTqCameraManager::Unprepare() {
  TQ_TRACE("cTqCameraManager::Unprepare");
  return busManager->Unprepare();
}

StatusCode cTqCameraManager::CountAllCameras(uint16_t& count, uint32_t which) {
  TQ_TRACE("cTqCameraManager::CountAllCameras");
  uint16_t found = 0;
  const StatusCode result = busManager->CountAllCameras(found, which);
  // `found` is added to the caller's count rather than stored in it, so the caller sets count
  // beforehand; the sum is kept in 16 bits. Count is touched only on success.
  if (result == StatusOk) count = uint16_t(count + found);
  return result;
}

StatusCode cTqCameraManager::ListAllCameras(tTqCameraListEntry* entries, uint16_t maxEntries,
                                            uint16_t& total, uint16_t& filled, uint32_t which) {
  TQ_TRACE("cTqCameraManager::ListAllCameras");
  // Both outputs are zeroed here, before the bus manager fills them in.
  total = 0;
  filled = 0;
  return busManager->ListAllCameras(entries, maxEntries, total, filled, which);
}

StatusCode cTqCameraManager::ListAllCamerasEx(tTqCameraInfoEx* entries, uint16_t maxEntries,
                                              uint16_t& total, uint16_t& filled, uint32_t which,
                                              uint32_t entrySize) {
  TQ_TRACE("cTqCameraManager::ListAllCamerasEx");
  total = 0;
  filled = 0;
  return busManager->ListAllCamerasEx(entries, maxEntries, total, filled, which, entrySize);
}

StatusCode cTqCameraManager::CountAllLoaders(uint16_t& count) {
  TQ_TRACE("cTqCameraManager::CountAllLoaders");
  return busManager->CountAllLoaders(count);
}

StatusCode cTqCameraManager::ListAllLoaders(tTqCameraListEntry* entries, uint16_t maxEntries,
                                            uint16_t& total, uint16_t& filled, uint32_t which) {
  TQ_TRACE("cTqCameraManager::ListAllLoaders");
  total = 0;
  filled = 0;
  return busManager->ListAllLoaders(entries, maxEntries, total, filled, which);
}

StatusCode cTqCameraManager::ListAllLoadersEx(tTqCameraInfoEx* entries, uint16_t maxEntries,
                                              uint16_t& total, uint16_t& filled, uint32_t which,
                                              uint32_t entrySize) {
  TQ_TRACE("cTqCameraManager::ListAllLoadersEx");
  total = 0;
  filled = 0;
  return busManager->ListAllLoadersEx(entries, maxEntries, total, filled, which, entrySize);
}

bool cTqCameraManager::IsCameraPresent(uint32_t uniqueId) {
  TQ_TRACE("cTqCameraManager::IsCameraPresent");
  return busManager->IsCameraPresent(uniqueId);
}

bool cTqCameraManager::IsLoaderPresent(uint32_t uniqueId) {
  TQ_TRACE("cTqCameraManager::IsLoaderPresent");
  return busManager->IsLoaderPresent(uniqueId);
}

StatusCode cTqCameraManager::GetCameraInfo(uint32_t uniqueId, tTqCameraListEntry& entry) {
  TQ_TRACE("cTqCameraManager::GetCameraInfo");
  return busManager->GetCameraInfo(uniqueId, entry);
}

// This overload goes to the bus manager's Ex query and passes the caller's entrySize on.
StatusCode cTqCameraManager::GetCameraInfo(uint32_t uniqueId, tTqCameraInfoEx& info,
                                           uint32_t entrySize) {
  TQ_TRACE("cTqCameraManager::GetCameraInfo");
  return busManager->GetCameraInfoEx(uniqueId, info, entrySize);
}

StatusCode cTqCameraManager::GetDeviceConfig(uint32_t uniqueId, tTqLoaderConfig& config) {
  TQ_TRACE("cTqCameraManager::GetDeviceConfig");
  return busManager->GetDeviceConfig(uniqueId, config);
}

StatusCode cTqCameraManager::ForceAddress(const char* macText, uint32_t address, uint32_t mask,
                                          uint32_t gateway) {
  TQ_TRACE("cTqCameraManager::ForceAddress");
  return busManager->ForceAddress(macText, address, mask, gateway);
}

StatusCode cTqCameraManager::SetBootCapture(bool on) {
  TQ_TRACE("cTqCameraManager::SetBootCapture");
  return busManager->SetBootCapture(on);
}

StatusCode cTqCameraManager::InstantiateCamera(uint32_t uniqueId, cTqGigEGenicam*& camera) {
  TQ_TRACE("cTqCameraManager::InstantiateCamera");
  return busManager->InstantiateCamera(uniqueId, camera);
}

StatusCode cTqCameraManager::InstantiateCameraByAddress(uint32_t address, cTqGigEGenicam*& camera) {
  TQ_TRACE("cTqCameraManager::InstantiateCameraByAddress");
  return busManager->InstantiateCameraByAddress(address, camera);
}

StatusCode cTqCameraManager::DiscardCamera(uint32_t uniqueId) {
  TQ_TRACE("cTqCameraManager::DiscardCamera");
  return busManager->DiscardCamera(uniqueId);
}

StatusCode cTqCameraManager::SeekCamera(uint32_t address, uint32_t& uniqueId) {
  TQ_TRACE("cTqCameraManager::SeekCamera");
  return busManager->SeekCamera(address, uniqueId);
}

StatusCode cTqCameraManager::InstantiateLoader(uint32_t uniqueId, cTqGigELoader*& loader) {
  TQ_TRACE("cTqCameraManager::InstantiateLoader");
  return busManager->InstantiateLoader(uniqueId, loader);
}

StatusCode cTqCameraManager::DiscardLoader(uint32_t uniqueId) {
  TQ_TRACE("cTqCameraManager::DiscardLoader");
  return busManager->DiscardLoader(uniqueId);
}

// CameraLeft maps to list 1 and LoaderArrived to list 2; CameraArrived and any unknown kind share
// list 0.
uint32_t cTqCameraManager::LinkIndex(uint32_t kind) {
  switch (kind) {
    case TqLinkCameraLeft:
      return 1;
    case TqLinkLoaderArrived:
      return 2;
    default:
      return 0;
  }
}

// Runs under the callback lock. Each kind's list is keyed by the callback function itself, so one
// function holds one context per kind.
StatusCode cTqCameraManager::RegisterCallback(uint32_t kind, tTqLinkCallback callback,
                                              void* context) {
  TQ_TRACE("cTqCameraManager::RegisterCallback");
  cTqAutoLock lock(callbacks->callbackLock);
  try {
    // emplace keeps the first context of a callback registered twice.
    callbacks->linkCallbacks[LinkIndex(kind)].emplace(callback, context);
  } catch (const std::bad_alloc&) {
    return StatusNoResources;
  }
  return StatusOk;
}

// erase returns the number removed, so a callback not registered for that kind gives
// StatusNoDevice. This call does not wait for a call of the callback in progress; WaitForCallEnd
// does that.
StatusCode cTqCameraManager::UnregisterCallback(uint32_t kind, tTqLinkCallback callback) {
  TQ_TRACE("cTqCameraManager::UnregisterCallback");
  cTqAutoLock lock(callbacks->callbackLock);
  return callbacks->linkCallbacks[LinkIndex(kind)].erase(callback) != 0 ? StatusOk : StatusNoDevice;
}

StatusCode cTqCameraManager::RegisterCallback(uint32_t uniqueId, tTqHandle handle,
                                              tTqCameraEventCallback callback, void* context) {
  TQ_TRACE("cTqCameraManager::RegisterCallback");
  cTqAutoLock lock(callbacks->callbackLock);
  try {
    // operator[] makes an empty list for a new id. The duplicate search keeps the first context
    // and handle and still answers StatusOk.
    auto& list = callbacks->eventCallbacks[uniqueId];
    for (const auto& entry : list) {
      if (entry.callback == callback) return StatusOk;
    }
    list.push_back({callback, context, handle});
  } catch (const std::bad_alloc&) {
    // A list made for this registration alone must not stay behind empty.
    if (auto found = callbacks->eventCallbacks.find(uniqueId);
        found != callbacks->eventCallbacks.end() && found->second.empty())
      callbacks->eventCallbacks.erase(found);
    return StatusNoResources;
  }
  return StatusOk;
}

// An unknown id gives StatusNoDevice, but a callback missing from a known id's list still gives
// StatusOk. An emptied list is removed, so HandleCameraEvent then finds no entry for the id.
StatusCode cTqCameraManager::UnregisterCallback(uint32_t uniqueId,
                                                tTqCameraEventCallback callback) {
  TQ_TRACE("cTqCameraManager::UnregisterCallback");
  cTqAutoLock lock(callbacks->callbackLock);
  auto found = callbacks->eventCallbacks.find(uniqueId);
  if (found == callbacks->eventCallbacks.end()) return StatusNoDevice;
  auto& list = found->second;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->callback == callback) {
      list.erase(it);
      break;
    }
  }
  if (list.empty()) callbacks->eventCallbacks.erase(found);
  return StatusOk;
}

// The callbacks are called from a copy taken under the registry's lock, not
// with the lock held: a callback may call any public function, and one that
// waits for the manager lock while holding the registry's lock would deadlock
// against a public call that holds the manager lock and registers a callback.
// Each entry of the copy is looked up again just before its call, and the
// call is marked under the same lock: a callback unregistered meanwhile is
// skipped, and one already running is waited for by the unregistering.
void cTqCameraManager::HandleBusEvent(pTqBusManager* busManager, uint32_t linkEvent,
                                      uint32_t uniqueId) {
  TQ_TRACE("cTqCameraManager::HandleBusEvent");
  (void)busManager;
  // Any event other than LinkCameraLeft and LinkLoaderArrived, arrival included, is reported as
  // TqLinkCameraArrived and goes to list 0.
  uint32_t kind = TqLinkCameraArrived;
  if (linkEvent == TqLinkEvent::LinkCameraLeft) kind = TqLinkCameraLeft;
  if (linkEvent == TqLinkEvent::LinkLoaderArrived) kind = TqLinkLoaderArrived;
  const uint32_t index = LinkIndex(kind);
  // Only the callback keys are copied. If the copy cannot be allocated, the event is dropped for
  // every callback of that kind.
  std::vector<tTqLinkCallback> calls;
  {
    cTqAutoLock lock(callbacks->callbackLock);
    try {
      for (const auto& entry : callbacks->linkCallbacks[index]) calls.push_back(entry.first);
    } catch (const std::bad_alloc&) {
      return;
    }
  }
  for (tTqLinkCallback callback : calls) {
    void* context = nullptr;
    {
      cTqAutoLock lock(callbacks->callbackLock);
      const auto& map = callbacks->linkCallbacks[index];
      auto found = map.find(callback);
      if (found == map.end()) continue;
      context = found->second;
      // The call is marked while the callback lock is still held, so an unregistering thread that
      // takes that lock afterwards sees the call as running. BeginCall takes callLock inside
      // callbackLock, while WaitForCallEnd takes callLock alone, so the two are never taken in the
      // opposite order.
      BeginCall(callbacks->linkCall, index, reinterpret_cast<const void*>(callback));
    }
    // Called with no lock held, so the callback may register, unregister or call any public
    // function.
    callback(context, TQ_INTERFACE_GIGE, kind, uniqueId);
    EndCall(callbacks->linkCall);
  }
}

void cTqCameraManager::HandleCameraEvent(pTqBusManager* busManager, uint32_t uniqueId,
                                         const uEventRecord* records, uint32_t count) {
  TQ_TRACE("cTqCameraManager::HandleCameraEvent");
  (void)busManager;
  std::vector<tTqCameraEventCallback> calls;
  {
    cTqAutoLock lock(callbacks->callbackLock);
    auto found = callbacks->eventCallbacks.find(uniqueId);
    if (found == callbacks->eventCallbacks.end()) return;
    try {
      for (const auto& entry : found->second) calls.push_back(entry.callback);
    } catch (const std::bad_alloc&) {
      return;
    }
  }
  for (tTqCameraEventCallback callback : calls) {
    // The entry is copied under the lock, so the context and handle come from the current
    // registration, not the one seen when the list was copied.
    uEventCallback entry{};
    {
      cTqAutoLock lock(callbacks->callbackLock);
      auto found = callbacks->eventCallbacks.find(uniqueId);
      // When the id's whole list has gone because its last callback was unregistered, all
      // remaining copies are skipped, not only this one.
      if (found == callbacks->eventCallbacks.end()) return;
      bool present = false;
      for (const auto& candidate : found->second) {
        if (candidate.callback == callback) {
          entry = candidate;
          present = true;
          break;
        }
      }
      if (!present) continue;
      BeginCall(callbacks->eventCall, uniqueId, reinterpret_cast<const void*>(callback));
    }
    // The records are passed on as they came, reinterpreted in place, which the static_asserts at
    // the top allow.
    entry.callback(entry.context, entry.handle, reinterpret_cast<const tTqCameraEvent*>(records),
                   count);
    EndCall(callbacks->eventCall);
  }
}

// Each kind of callback, link or event, has one record: it names the list (a link index or a
// camera id), the callback and the calling thread.
void cTqCameraManager::BeginCall(uCalling& calling, uint32_t list, const void* callback) {
  cTqAutoLock hold(callbacks->callLock);
  calling.active = true;
  calling.list = list;
  calling.callback = callback;
  calling.thread = pTqThread::Current();
}

// The record is cleared under callLock and the event is signalled after the lock is released, so a
// woken waiter reads the record already cleared.
void cTqCameraManager::EndCall(uCalling& calling) {
  {
    cTqAutoLock hold(callbacks->callLock);
    calling.active = false;
    calling.callback = nullptr;
  }
  callbacks->callEnded.Signal(0);
}

void cTqCameraManager::WaitForCallEnd(uCalling& calling, uint32_t list, const void* callback) {
  // A callback that unregisters itself (or another callback of its own
  // notifier thread) would wait for itself. The event is reset under the
  // lock before the record is read again: a call that ends after the look
  // signals it after the reset.
  cTqLocker& lock = callbacks->callLock;
  lock.Lock();
  // The condition is read again after each wake, because any ended call signals the event and a
  // call of another callback may have taken over the record meanwhile.
  while (calling.active && calling.list == list && calling.callback == callback &&
         calling.thread != pTqThread::Current()) {
    callbacks->callEnded.Reset();
    lock.Unlock();
    callbacks->callEnded.WaitFor(0);
    lock.Lock();
  }
  lock.Unlock();
}

void cTqCameraManager::WaitForCallEnd(uint32_t kind, tTqLinkCallback callback) {
  TQ_TRACE("cTqCameraManager::WaitForCallEnd");
  // For link callbacks the list is the kind's index, matching the BeginCall in HandleBusEvent.
  WaitForCallEnd(callbacks->linkCall, LinkIndex(kind), reinterpret_cast<const void*>(callback));
}

void cTqCameraManager::WaitForCallEnd(uint32_t uniqueId, tTqCameraEventCallback callback) {
  TQ_TRACE("cTqCameraManager::WaitForCallEnd");
  // For event callbacks the list is the camera's unique id, matching the BeginCall in
  // HandleCameraEvent.
  WaitForCallEnd(callbacks->eventCall, uniqueId, reinterpret_cast<const void*>(callback));
}
