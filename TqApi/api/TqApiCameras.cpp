// The public functions of cameras by unique id or address: counting,
// listing, information, IP configuration, opening and closing.
#include <cstring>

#include "TqApi/api/TqApi.h"
#include "TqApi/api/cTqLibrary.h"
#include "TqApi/api/cTqTraceScope.h"
#include "TqApi/camera/cTqGigEGenicam.h"
#include "TqApi/gige/cTqGigESession.h"
#include "TqApi/runtime/TqSleep.h"

namespace {

// Shorthand for the single process-wide cTqLibrary that every function in this file goes through.
cTqLibrary& Library() {
  return cTqLibrary::Instance();
}

// The access value of the IP configuration's temporary camera objects: the
// session opens without monitoring or controlling the camera (0x10) and no
// attribute tree is built (0x08).
constexpr uint32_t ipConfigAccess = 24;
// After an IP setting by MAC the device needs a moment to take its address.
constexpr uint32_t forceAddressPauseMs = 1000;

// The manager counts entries in 16 bits, so a larger room is clamped rather than truncated: 70000
// becomes 65535, whereas uint16_t(70000) alone would give 4464.
uint16_t Room(uint32_t maxEntries) {
  return maxEntries > 0xFFFF ? 0xFFFF : uint16_t(maxEntries);
}

// Shared by the four list functions: `which` is 0 for the plain lists and 1 for the Unreachable
// ones, and the size of tEntry chooses at compile time between the Ex listing, which is handed the
// caller's entrySize, and the plain one. Returns how many entries were filled, or 0 when the
// library is not ready, entries is null or the manager fails; `connected` receives the total
// found, which may exceed the count filled when maxEntries is too small.
template <class tEntry>
uint32_t List(tEntry* entries, uint32_t maxEntries, uint32_t* connected, uint32_t which,
              uint32_t entrySize) {
  // The uCall counts this call as in progress so that un-initialising waits for it, and tests
  // false when the library is not ready.
  const cTqLibrary::uCall call;
  if (!call || entries == nullptr) return 0;
  cTqCameraManager& manager = Library().Manager();
  uint16_t total = 0;
  uint16_t filled = 0;
  StatusCode status;
  {
    // The manager lock is held just for the listing and is released before the outputs are
    // written.
    cTqAutoLock lock(manager);
    if constexpr (sizeof(tEntry) == sizeof(tTqCameraInfoEx)) {
      status = manager.ListAllCamerasEx(entries, Room(maxEntries), total, filled, which, entrySize);
    } else {
      (void)entrySize;
      status = manager.ListAllCameras(entries, Room(maxEntries), total, filled, which);
    }
  }
  // On failure `connected` is left as the caller set it.
  if (status != StatusOk) return 0;
  if (connected != nullptr) *connected = total;
  return filled;
}

// A persistent address must be a host address: class A 1 to 126, class B
// with the second byte 1 to 254, class C with the third byte 1 to 254;
// judged on the bytes in network order.
bool IsHostAddress(uint32_t networkOrder) {
  const auto* b = reinterpret_cast<const uint8_t*>(&networkOrder);
  if (b[0] == 0 || b[0] == 127 || b[0] >= 224) return false;
  if (b[0] <= 126) return true;
  if (b[0] <= 191) return b[1] >= 1 && b[1] <= 254;
  return b[2] >= 1 && b[2] <= 254;
}

// Only persistent settings are checked; other modes pass whatever addresses they carry, and a zero
// persistent gateway is accepted without the host test.
bool PassesAddressCheck(const tTqIpConfig& config) {
  if (config.configMode != TQ_IP_PERSISTENT) return true;
  if (!IsHostAddress(config.persistentAddress)) return false;
  return config.persistentGateway == 0 || IsHostAddress(config.persistentGateway);
}

// A camera object of the IP configuration functions: the open one when the
// camera has a handle (referenced for the call), else a temporary object.
class cIpCamera {
 public:
  // `mayUseOpen`: whether an open camera may serve (Get), or refuses (Change:
  // StatusState).
  cIpCamera(uint32_t uniqueId, bool mayUseOpen) : uniqueId(uniqueId) {
    // The open handle is looked up under the handle map's lock; when found, the reference keeps a
    // close from removing the object during the call, and `referenced` is set only when it
    // succeeded, so the destructor drops only a reference that was taken.
    cTqHandleMap& handles = Library().Handles();
    {
      cTqAutoLock lock(handles);
      handle = handles.GetHandleFromUID(uniqueId);
      if (handle != nullptr) {
        if (!mayUseOpen) {
          status = StatusState;
          return;
        }
        pTqCamera* open = nullptr;
        status = handles.Reference(handle, open);
        camera = open;
        referenced = status == StatusOk;
        return;
      }
    }
    // With no handle, the manager makes a fresh object under its lock, and it is then opened under
    // the object's own lock with the reduced access; a failed Open still leaves `temporary` set,
    // so the destructor discards it.
    cTqCameraManager& manager = Library().Manager();
    cTqGigEGenicam* made = nullptr;
    {
      cTqAutoLock lock(manager);
      status = manager.InstantiateCamera(uniqueId, made);
    }
    if (status != StatusOk) return;
    temporary = made;
    camera = made;
    cTqAutoLock lock(*made);
    status = made->Open(ipConfigAccess);
  }

  // Drops the reference on an open camera, or closes (when it got open) and discards a temporary
  // object; the object lock is released before the manager lock is taken, so the two are never
  // held together here.
  ~cIpCamera() {
    if (referenced) Library().Unreference(handle);
    if (temporary != nullptr) {
      {
        cTqAutoLock lock(*temporary);
        if (temporary->IsOpen()) temporary->Close();
      }
      cTqCameraManager& manager = Library().Manager();
      cTqAutoLock lock(manager);
      manager.DiscardCamera(uniqueId);
    }
  }

  // The GigE session of the object, or null for another kind of camera.
  cTqGigESession* GigESession() { return dynamic_cast<cTqGigESession*>(camera->GetSession()); }

  // Callers test this first; `camera` is meant to be used only when it is StatusOk.
  StatusCode status = StatusOk;
  pTqCamera* camera = nullptr;

 private:
  uint32_t uniqueId;
  tTqHandle handle = nullptr;
  bool referenced = false;
  cTqGigEGenicam* temporary = nullptr;
};

// The output is zeroed before the read so fields the session leaves unset read as 0; `lock` is
// declared after `ip`, so it is released before the destructor of `ip` takes the locks it needs.
StatusCode IpSettingsGet(uint32_t uniqueId, tTqIpConfig* ipConfig) {
  cIpCamera ip(uniqueId, true);
  if (ip.status != StatusOk) return ip.status;
  cTqGigESession* session = ip.GigESession();
  if (session == nullptr) return StatusWrongKind;
  std::memset(ipConfig, 0, sizeof *ipConfig);
  cTqAutoLock lock(*ip.camera);
  return session->ReadIPC(*ipConfig);
}

StatusCode IpSettingsChange(uint32_t uniqueId, const tTqIpConfig* ipConfig) {
  // Passing false refuses a camera that is open by handle with StatusState, so a change always
  // goes through a temporary object.
  cIpCamera ip(uniqueId, false);
  if (ip.status != StatusOk) return ip.status;
  cTqGigESession* session = ip.GigESession();
  if (session == nullptr) return StatusWrongKind;
  cTqAutoLock lock(*ip.camera);
  const StatusCode status = session->WriteIPC(*ipConfig);
  // A device that takes a new address at once cannot answer from the old one.
  return status == StatusNoContact ? StatusOk : status;
}

// Seeking the address and reading the information share one hold of the manager lock; the IP
// settings, when asked for, are read after it is released, since IpSettingsGet takes the handle
// map and manager locks itself. A null ipConfig just skips that step.
template <class tEntry>
tTqResult InfoByAddr(uint32_t address, tEntry* entry, tTqIpConfig* ipConfig, uint32_t entrySize) {
  const cTqLibrary::uCall call;
  if (!call) return TqErrState;
  if (entry == nullptr) return TqErrArgument;
  cTqCameraManager& manager = Library().Manager();
  uint32_t uniqueId = 0;
  StatusCode status;
  {
    cTqAutoLock lock(manager);
    status = manager.SeekCamera(address, uniqueId);
    if (status == StatusOk) {
      // The same compile-time choice as in List: only the Ex entry is given the caller's
      // entrySize.
      if constexpr (sizeof(tEntry) == sizeof(tTqCameraInfoEx)) {
        status = manager.GetCameraInfo(uniqueId, *entry, entrySize);
      } else {
        (void)entrySize;
        status = manager.GetCameraInfo(uniqueId, *entry);
      }
    }
  }
  if (status == StatusOk && ipConfig != nullptr) status = IpSettingsGet(uniqueId, ipConfig);
  return TqResultFromStatus(status);
}

// The open steps of a camera; `instantiate` makes the object under the
// manager lock.
template <class tInstantiate>
tTqResult OpenCamera(uint32_t accessFlags, tTqHandle* handle, tInstantiate&& instantiate) {
  // Shared by both opens: instantiate under the manager lock, open under the object lock, then
  // enter the object in the handle map and read back its handle. *handle is untouched when the
  // arguments or the instantiation fail, and set to null when a later step fails.
  const cTqLibrary::uCall call;
  if (!call) return TqErrState;
  if (handle == nullptr) return TqErrArgument;
  cTqCameraManager& manager = Library().Manager();
  cTqHandleMap& handles = Library().Handles();
  cTqGigEGenicam* camera = nullptr;
  StatusCode status;
  {
    cTqAutoLock lock(manager);
    status = instantiate(manager, camera);
  }
  if (status != StatusOk) return TqResultFromStatus(status);
  // Taken before Open so that the failure path can discard the object by id, whatever Open left
  // behind.
  const uint32_t uniqueId = camera->GetUniqueId();
  {
    cTqAutoLock lock(*camera);
    status = camera->Open(accessFlags);
  }
  if (status == StatusOk) {
    cTqAutoLock lock(handles);
    // The cast records the entry as a camera, so a loader close of this handle is refused with
    // StatusWrongKind.
    status = handles.Enter(uniqueId, static_cast<pTqCamera*>(camera));
    if (status == StatusOk) *handle = handles.GetHandleFromUID(uniqueId);
  }
  if (status != StatusOk) {
    // Discarding closes the object when it is open.
    cTqAutoLock lock(manager);
    manager.DiscardCamera(uniqueId);
    *handle = nullptr;
  }
  return TqResultFromStatus(status);
}

}  // namespace

extern "C" {

// Returns 0 both when the library is not ready and when counting fails; the second argument is 0,
// as `which` is in the plain lists.
uint32_t TqCameraCount(void) {
  TQ_TRACE("TqCameraCount");
  const cTqLibrary::uCall call;
  if (!call) return 0;
  cTqCameraManager& manager = Library().Manager();
  uint16_t count = 0;
  cTqAutoLock lock(manager);
  return manager.CountAllCameras(count, 0) == StatusOk ? count : 0;
}

uint32_t TqCameraList(tTqCameraListEntry* entries, uint32_t maxEntries, uint32_t* connected) {
  TQ_TRACE("TqCameraList");
  // The plain entry size only fills List's parameter; the non-Ex path ignores it.
  return List(entries, maxEntries, connected, 0, sizeof(tTqCameraListEntry));
}

uint32_t TqCameraListEx(tTqCameraInfoEx* entries, uint32_t maxEntries, uint32_t* connected,
                        uint32_t entrySize) {
  TQ_TRACE("TqCameraListEx");
  return List(entries, maxEntries, connected, 0, entrySize);
}

uint32_t TqCameraListUnreachable(tTqCameraListEntry* entries, uint32_t maxEntries,
                                 uint32_t* connected) {
  TQ_TRACE("TqCameraListUnreachable");
  // The only difference from TqCameraList is `which` = 1.
  return List(entries, maxEntries, connected, 1, sizeof(tTqCameraListEntry));
}

uint32_t TqCameraListUnreachableEx(tTqCameraInfoEx* entries, uint32_t maxEntries,
                                   uint32_t* connected, uint32_t entrySize) {
  TQ_TRACE("TqCameraListUnreachableEx");
  return List(entries, maxEntries, connected, 1, entrySize);
}

// Answered under the manager lock alone; the handle map is not consulted.
tTqResult TqCameraInfo(uint32_t uniqueId, tTqCameraListEntry* entry) {
  TQ_TRACE("TqCameraInfo");
  const cTqLibrary::uCall call;
  if (!call) return TqErrState;
  if (entry == nullptr) return TqErrArgument;
  cTqCameraManager& manager = Library().Manager();
  cTqAutoLock lock(manager);
  return TqResultFromStatus(manager.GetCameraInfo(uniqueId, *entry));
}

tTqResult TqCameraInfoEx(uint32_t uniqueId, tTqCameraInfoEx* info, uint32_t entrySize) {
  TQ_TRACE("TqCameraInfo");
  const cTqLibrary::uCall call;
  if (!call) return TqErrState;
  if (info == nullptr) return TqErrArgument;
  cTqCameraManager& manager = Library().Manager();
  cTqAutoLock lock(manager);
  return TqResultFromStatus(manager.GetCameraInfo(uniqueId, *info, entrySize));
}

tTqResult TqCameraInfoByAddr(uint32_t address, tTqCameraListEntry* entry, tTqIpConfig* ipConfig) {
  TQ_TRACE("TqCameraInfoByAddr");
  return InfoByAddr(address, entry, ipConfig, sizeof(tTqCameraListEntry));
}

tTqResult TqCameraInfoByAddrEx(uint32_t address, tTqCameraInfoEx* info, tTqIpConfig* ipConfig,
                               uint32_t entrySize) {
  TQ_TRACE("TqCameraInfoByAddr");
  return InfoByAddr(address, info, ipConfig, entrySize);
}

tTqResult TqCameraForceIP(const char* mac, uint32_t address, uint32_t subnet, uint32_t gateway) {
  TQ_TRACE("TqCameraForceIP");
  const cTqLibrary::uCall call;
  if (!call) return TqErrState;
  if (mac == nullptr) return TqErrArgument;
  cTqCameraManager& manager = Library().Manager();
  StatusCode status;
  {
    cTqAutoLock lock(manager);
    status = manager.ForceAddress(mac, address, subnet, gateway);
  }
  // The pause happens only after a successful set and after the manager lock is released, so other
  // calls are not held up; the call stays counted, so un-initialising waits through it.
  if (status == StatusOk) TqSleep(forceAddressPauseMs);
  return TqResultFromStatus(status);
}

tTqResult TqCameraIpSettingsGet(uint32_t uniqueId, tTqIpConfig* ipConfig) {
  TQ_TRACE("TqCameraIpSettingsGet");
  const cTqLibrary::uCall call;
  if (!call) return TqErrState;
  // Checked here because IpSettingsGet writes through ipConfig without testing it.
  if (ipConfig == nullptr) return TqErrArgument;
  return TqResultFromStatus(IpSettingsGet(uniqueId, ipConfig));
}

tTqResult TqCameraIpSettingsChange(uint32_t uniqueId, const tTqIpConfig* ipConfig) {
  TQ_TRACE("TqCameraIpSettingsChange");
  const cTqLibrary::uCall call;
  if (!call) return TqErrState;
  // A null config, or a persistent address that is not a host address, is refused before any
  // camera object is made.
  if (ipConfig == nullptr || !PassesAddressCheck(*ipConfig)) return TqErrArgument;
  return TqResultFromStatus(IpSettingsChange(uniqueId, ipConfig));
}

tTqResult TqCameraIpSettingsGetByAddr(uint32_t address, tTqIpConfig* ipConfig) {
  TQ_TRACE("TqCameraIpSettingsGetByAddr");
  const cTqLibrary::uCall call;
  if (!call) return TqErrState;
  cTqCameraManager& manager = Library().Manager();
  uint32_t uniqueId = 0;
  StatusCode status;
  {
    cTqAutoLock lock(manager);
    status = manager.SeekCamera(address, uniqueId);
  }
  // A null ipConfig makes this only a seek: the result tells whether the address was found.
  if (status == StatusOk && ipConfig != nullptr) status = IpSettingsGet(uniqueId, ipConfig);
  return TqResultFromStatus(status);
}

tTqResult TqCameraIpSettingsChangeByAddr(uint32_t address, const tTqIpConfig* ipConfig) {
  TQ_TRACE("TqCameraIpSettingsChangeByAddr");
  const cTqLibrary::uCall call;
  if (!call) return TqErrState;
  // Unlike TqCameraIpSettingsChange, a null ipConfig is not an error here: the address is only
  // sought and the seek's status is returned.
  if (ipConfig != nullptr && !PassesAddressCheck(*ipConfig)) return TqErrArgument;
  cTqCameraManager& manager = Library().Manager();
  uint32_t uniqueId = 0;
  StatusCode status;
  {
    cTqAutoLock lock(manager);
    status = manager.SeekCamera(address, uniqueId);
  }
  if (status == StatusOk && ipConfig != nullptr) status = IpSettingsChange(uniqueId, ipConfig);
  return TqResultFromStatus(status);
}

tTqResult TqCameraOpen(uint32_t uniqueId, uint32_t accessFlags, tTqHandle* handle) {
  TQ_TRACE("TqCameraOpen");
  return OpenCamera(accessFlags, handle,
                    [uniqueId](cTqCameraManager& manager, cTqGigEGenicam*& camera) {
                      return manager.InstantiateCamera(uniqueId, camera);
                    });
}

tTqResult TqCameraOpenByAddr(uint32_t address, uint32_t accessFlags, tTqHandle* handle) {
  TQ_TRACE("TqCameraOpenByAddr");
  // The same steps as TqCameraOpen, with the object made from the address.
  return OpenCamera(accessFlags, handle,
                    [address](cTqCameraManager& manager, cTqGigEGenicam*& camera) {
                      return manager.InstantiateCameraByAddress(address, camera);
                    });
}

tTqResult TqCameraClose(tTqHandle handle) {
  TQ_TRACE("TqCameraClose");
  const cTqLibrary::uCall call;
  if (!call) return TqErrState;
  // CloseCamera refuses with StatusState when called from the camera's own frame callback, rather
  // than waiting for that callback to end.
  return TqResultFromStatus(Library().CloseCamera(handle));
}

}  // extern "C"
