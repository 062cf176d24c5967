// The entry to the device registry behind the public functions: owns the
// bus manager, forwards counting, listing, information, instantiation and
// discarding of cameras and loaders to it, and keeps the application's link
// and device-event callbacks. The manager is its own lock (the manager lock
// of the public functions); callers hold it around every operation.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "TqApi/api/TqApi.h"
#include "TqApi/registry/pTqBusManagerObserver.h"
#include "TqApi/runtime/cTqEvent.h"
#include "TqApi/runtime/cTqLocker.h"

class cTqGigEBusManager;
class cTqGigEGenicam;
class cTqGigELoader;
class pTqThread;

class cTqCameraManager : public cTqLocker, public pTqBusManagerObserver {
 public:
  // No thread is started here. status: StatusNoResources when the callback
  // registry or the bus manager cannot be allocated, else their own
  // statuses.
  cTqCameraManager();
  ~cTqCameraManager() override;

  StatusCode Prepare(bool periodic, bool subnet);
  StatusCode Unprepare();

  // which: 0 reachable cameras, 1 present but unreachable ones.
  StatusCode CountAllCameras(uint16_t& count, uint32_t which);
  StatusCode ListAllCameras(tTqCameraListEntry* entries, uint16_t maxEntries, uint16_t& total,
                            uint16_t& filled, uint32_t which);
  StatusCode ListAllCamerasEx(tTqCameraInfoEx* entries, uint16_t maxEntries, uint16_t& total,
                              uint16_t& filled, uint32_t which, uint32_t entrySize);
  StatusCode CountAllLoaders(uint16_t& count);
  StatusCode ListAllLoaders(tTqCameraListEntry* entries, uint16_t maxEntries, uint16_t& total,
                            uint16_t& filled, uint32_t which);
  StatusCode ListAllLoadersEx(tTqCameraInfoEx* entries, uint16_t maxEntries, uint16_t& total,
                              uint16_t& filled, uint32_t which, uint32_t entrySize);
  bool IsCameraPresent(uint32_t uniqueId);
  bool IsLoaderPresent(uint32_t uniqueId);
  StatusCode GetCameraInfo(uint32_t uniqueId, tTqCameraListEntry& entry);
  StatusCode GetCameraInfo(uint32_t uniqueId, tTqCameraInfoEx& info, uint32_t entrySize);
  // The device's configuration block as read from it; StatusNoDevice when it
  // has no record, StatusNoContact while none could be read from it yet.
  StatusCode GetDeviceConfig(uint32_t uniqueId, tTqLoaderConfig& config);
  // Hands an IP setting by MAC to the discoverer; the MAC text is copied.
  StatusCode ForceAddress(const char* macText, uint32_t address, uint32_t mask, uint32_t gateway);
  StatusCode SetBootCapture(bool on);

  StatusCode InstantiateCamera(uint32_t uniqueId, cTqGigEGenicam*& camera);
  StatusCode InstantiateCameraByAddress(uint32_t address, cTqGigEGenicam*& camera);
  StatusCode DiscardCamera(uint32_t uniqueId);
  StatusCode SeekCamera(uint32_t address, uint32_t& uniqueId);
  StatusCode InstantiateLoader(uint32_t uniqueId, cTqGigELoader*& loader);
  StatusCode DiscardLoader(uint32_t uniqueId);

  // Link callbacks, one map per kind (any kind other than TqLinkCameraLeft and
  // TqLinkLoaderArrived counts as TqLinkCameraArrived). Registering a callback
  // already there changes nothing; StatusOk or StatusNoResources.
  StatusCode RegisterCallback(uint32_t kind, tTqLinkCallback callback, void* context);
  // StatusNoDevice when it is not registered for that kind.
  StatusCode UnregisterCallback(uint32_t kind, tTqLinkCallback callback);
  // Device-event callbacks of an open camera; StatusOk or StatusNoResources.
  StatusCode RegisterCallback(uint32_t uniqueId, tTqHandle handle, tTqCameraEventCallback callback,
                              void* context);
  // StatusNoDevice when the id has no callbacks; StatusOk otherwise (also for
  // an unknown callback).
  StatusCode UnregisterCallback(uint32_t uniqueId, tTqCameraEventCallback callback);
  // After a callback was unregistered: returns once a call of it that was in
  // progress has ended (at once when none was, or when the caller is that
  // call's own notifier thread). A callback is never called after its
  // removal, so its context may be freed then. Called without the manager
  // lock: the callback may be waiting for that lock.
  void WaitForCallEnd(uint32_t kind, tTqLinkCallback callback);
  void WaitForCallEnd(uint32_t uniqueId, tTqCameraEventCallback callback);

  // From the notifier threads.
  void HandleBusEvent(pTqBusManager* busManager, uint32_t linkEvent, uint32_t uniqueId) override;
  void HandleCameraEvent(pTqBusManager* busManager, uint32_t uniqueId, const uEventRecord* records,
                         uint32_t count) override;

  cTqGigEBusManager* GetBusManager() { return busManager; }

 private:
  struct uEventCallback {
    tTqCameraEventCallback callback;
    void* context;
    tTqHandle handle;
  };
  // The callback a notifier thread is calling now: which list it came from
  // (link kind index or unique id), and the thread.
  struct uCalling {
    bool active = false;
    uint32_t list = 0;
    const void* callback = nullptr;
    const pTqThread* thread = nullptr;
  };
  struct uCallbacks {
    std::map<uint32_t, std::vector<uEventCallback>> eventCallbacks;
    std::map<tTqLinkCallback, void*> linkCallbacks[3];
    cTqLocker callbackLock;
    // Guards the two records below; taken inside callbackLock, never around
    // it. callEnded is signalled whenever a call ends.
    cTqLocker callLock;
    cTqEvent callEnded;
    uCalling linkCall;   // on "GvPnPNotifier"
    uCalling eventCall;  // on "GvEventNotifier"
  };
  static uint32_t LinkIndex(uint32_t kind);
  // Under callbackLock: marks the call that is about to start.
  void BeginCall(uCalling& calling, uint32_t list, const void* callback);
  void EndCall(uCalling& calling);
  void WaitForCallEnd(uCalling& calling, uint32_t list, const void* callback);

  cTqGigEBusManager* busManager = nullptr;
  uCallbacks* callbacks = nullptr;
};
