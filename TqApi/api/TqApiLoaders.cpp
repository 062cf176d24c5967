// The public functions of devices that sit in their boot loader (Bldr*).
#include "TqApi/api/TqApi.h"
#include "TqApi/api/cTqLibrary.h"
#include "TqApi/api/cTqTraceScope.h"
#include "TqApi/loader/TqLoaderCodes.h"
#include "TqApi/loader/cTqGigELoader.h"

namespace {

// Shorthand for the process-wide cTqLibrary.
cTqLibrary& Library() {
  return cTqLibrary::Instance();
}

// The common steps of a by-handle call on a loader, its status turned into
// the public result by TqResultFromStatus.
template <class tOperation>
tTqResult OnLoader(tTqHandle handle, tOperation&& operation) {
  // The uCall spans the whole operation, so un-initialising waits for an erase, write or verify in
  // progress; Library().OnLoader then references the handle, runs `operation` under the loader's
  // lock and drops the reference.
  const cTqLibrary::uCall call;
  if (!call) return TqErrState;
  return TqResultFromStatus(Library().OnLoader(handle, operation));
}

uint32_t ListLoaders(tTqCameraListEntry* entries, uint32_t maxEntries, uint32_t* connected) {
  const cTqLibrary::uCall call;
  if (!call || entries == nullptr) return 0;
  // The same clamp as the camera lists: the manager counts in 16 bits, so 70000 becomes 65535.
  const uint16_t room = maxEntries > 0xFFFF ? 0xFFFF : uint16_t(maxEntries);
  uint16_t total = 0;
  uint16_t filled = 0;
  cTqCameraManager& manager = Library().Manager();
  StatusCode status;
  {
    cTqAutoLock lock(manager);
    status = manager.ListAllLoaders(entries, room, total, filled, 0);
  }
  // Returns 0 when not ready, on null entries or on failure, and `connected` is written only on
  // success.
  if (status != StatusOk) return 0;
  if (connected != nullptr) *connected = total;
  return filled;
}

}  // namespace

extern "C" {

tTqResult BldrBootloaderCapture(uint32_t enable) {
  TQ_TRACE("BldrBootloaderCapture");
  const cTqLibrary::uCall call;
  if (!call) return TqErrState;
  cTqCameraManager& manager = Library().Manager();
  cTqAutoLock lock(manager);
  // Any nonzero enable turns boot capture on; the setting is made under the manager lock.
  return TqResultFromStatus(manager.SetBootCapture(enable != 0));
}

uint32_t BldrCameraList(tTqCameraListEntry* entries, uint32_t maxEntries, uint32_t* connected) {
  TQ_TRACE("BldrCameraList");
  return ListLoaders(entries, maxEntries, connected);
}

uint32_t BldrCameraCount(void) {
  TQ_TRACE("BldrCameraCount");
  const cTqLibrary::uCall call;
  // 0 means either that the library is not ready or that the count failed.
  if (!call) return 0;
  cTqCameraManager& manager = Library().Manager();
  uint16_t count = 0;
  cTqAutoLock lock(manager);
  return manager.CountAllLoaders(count) == StatusOk ? count : 0;
}

tTqResult BldrCameraConfig(uint32_t uniqueId, tTqLoaderConfig* config, uint32_t configSize) {
  TQ_TRACE("BldrCameraConfig");
  const cTqLibrary::uCall call;
  if (!call) return TqErrState;
  // configSize must cover the structure; a larger buffer is accepted, but the size itself is not
  // passed on.
  if (config == nullptr || configSize < sizeof(tTqLoaderConfig)) return TqErrArgument;
  cTqCameraManager& manager = Library().Manager();
  cTqAutoLock lock(manager);
  return TqResultFromStatus(manager.GetDeviceConfig(uniqueId, *config));
}

// Like the camera open, except that the object may come back already open, so it is opened (with
// flags 0) only when it is not.
tTqResult BldrCameraOpen(uint32_t uniqueId, tTqHandle* handle) {
  TQ_TRACE("BldrCameraOpen");
  const cTqLibrary::uCall call;
  if (!call) return TqErrState;
  if (handle == nullptr) return TqErrArgument;
  cTqCameraManager& manager = Library().Manager();
  cTqHandleMap& handles = Library().Handles();
  cTqGigELoader* loader = nullptr;
  StatusCode status;
  {
    cTqAutoLock lock(manager);
    status = manager.InstantiateLoader(uniqueId, loader);
  }
  // *handle is untouched when instantiation fails, and set to null only on the later failures.
  if (status != StatusOk) return TqResultFromStatus(status);
  {
    cTqAutoLock lock(*loader);
    if (!loader->IsOpen()) status = loader->Open(0);
  }
  if (status == StatusOk) {
    cTqAutoLock lock(handles);
    // The cast records the entry as a loader, so TqCameraClose on this handle is refused with
    // StatusWrongKind and the handle stays open.
    status = handles.Enter(uniqueId, static_cast<pTqLoader*>(loader));
    if (status == StatusOk) *handle = handles.GetHandleFromUID(uniqueId);
  }
  if (status != StatusOk) {
    // A failed open leaves nothing behind. An object entered nowhere was
    // opened here (or found open): close it before it goes.
    {
      cTqAutoLock lock(*loader);
      if (loader->IsOpen()) loader->Close();
    }
    cTqAutoLock lock(manager);
    manager.DiscardLoader(uniqueId);
    *handle = nullptr;
  }
  return TqResultFromStatus(status);
}

tTqResult BldrCameraClose(tTqHandle handle) {
  TQ_TRACE("BldrCameraClose");
  const cTqLibrary::uCall call;
  if (!call) return TqErrState;
  // The handle leaves the map before the device is closed, so a second close of the same handle
  // gets StatusHandle.
  return TqResultFromStatus(Library().CloseLoader(handle));
}

// The buffer size given is fixed at the structure's size, so info must point to a whole
// tTqLoaderInfo.
tTqResult BldrGetInfo(tTqHandle handle, tTqLoaderInfo* info) {
  TQ_TRACE("BldrGetInfo");
  return OnLoader(handle,
                  [&](pTqLoader& loader) { return loader.GetInfo(info, sizeof(tTqLoaderInfo)); });
}

tTqResult BldrGetConfig(tTqHandle handle, tTqLoaderConfig* config) {
  TQ_TRACE("BldrGetConfig");
  return OnLoader(
      handle, [&](pTqLoader& loader) { return loader.GetConfig(config, sizeof(tTqLoaderConfig)); });
}

tTqResult BldrSetConfig(tTqHandle handle, const tTqLoaderConfig* config) {
  TQ_TRACE("BldrSetConfig");
  return OnLoader(
      handle, [&](pTqLoader& loader) { return loader.SetConfig(config, sizeof(tTqLoaderConfig)); });
}

// Both byte counts reach the loader unchanged; the loader's lock is held for the whole erase, so
// other by-handle calls on this loader wait.
tTqResult BldrErase(tTqHandle handle, uint32_t ucBytes, uint32_t fpgaBytes) {
  TQ_TRACE("BldrErase");
  return OnLoader(handle, [&](pTqLoader& loader) { return loader.Erase(ucBytes, fpgaBytes); });
}

// The image, cancel and progress pointers are handed to the loader as given, so they must stay
// valid until this call returns; the loader's lock is held throughout.
tTqResult BldrWriteUc(tTqHandle handle, const void* image, uint32_t size, const uint32_t* cancel,
                      int32_t* progress) {
  TQ_TRACE("BldrWriteUc");
  return OnLoader(handle, [&](pTqLoader& loader) {
    return loader.WriteUc(static_cast<const uint8_t*>(image), size, cancel, progress);
  });
}

tTqResult BldrWriteFpga(tTqHandle handle, const void* image, uint32_t size, const uint32_t* cancel,
                        int32_t* progress) {
  TQ_TRACE("BldrWriteFpga");
  return OnLoader(handle, [&](pTqLoader& loader) {
    return loader.WriteFpga(static_cast<const uint8_t*>(image), size, cancel, progress);
  });
}

// Takes the same arguments as the write of the same part.
tTqResult BldrVerifyUc(tTqHandle handle, const void* image, uint32_t size, const uint32_t* cancel,
                       int32_t* progress) {
  TQ_TRACE("BldrVerifyUc");
  return OnLoader(handle, [&](pTqLoader& loader) {
    return loader.VerifyUc(static_cast<const uint8_t*>(image), size, cancel, progress);
  });
}

tTqResult BldrVerifyFpga(tTqHandle handle, const void* image, uint32_t size, const uint32_t* cancel,
                         int32_t* progress) {
  TQ_TRACE("BldrVerifyFpga");
  return OnLoader(handle, [&](pTqLoader& loader) {
    return loader.VerifyFpga(static_cast<const uint8_t*>(image), size, cancel, progress);
  });
}

// state and detail are passed through for the loader to fill.
tTqResult BldrCreateRestorePoint(tTqHandle handle, uint32_t* state, uint32_t* detail) {
  TQ_TRACE("BldrCreateRestorePoint");
  return OnLoader(handle,
                  [&](pTqLoader& loader) { return loader.CreateRestorePoint(state, detail); });
}

tTqResult BldrRestorePoint(tTqHandle handle, uint32_t* state, uint32_t* detail) {
  TQ_TRACE("BldrRestorePoint");
  return OnLoader(handle, [&](pTqLoader& loader) { return loader.RestorePoint(state, detail); });
}

// LoaderFlashLockSize, from TqLoaderCodes, is the size given for the buffer behind `locked`.
tTqResult BldrIsFlashLocked(tTqHandle handle, uint32_t* locked) {
  TQ_TRACE("BldrIsFlashLocked");
  return OnLoader(
      handle, [&](pTqLoader& loader) { return loader.IsFlashLocked(locked, LoaderFlashLockSize); });
}

}  // extern "C"
