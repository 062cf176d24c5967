// The real camera access library behind the front ends' library interface.
#pragma once

#include "update/CDeviceLibrary.h"

// The class has no data members and every override only forwards, so results and blocking are
// whatever the global functions give, including when several upload threads call at once.
class CTqDeviceLibrary : public CDeviceLibrary {
 public:
  uint32_t BldrCameraList(tTqCameraListEntry* entries, uint32_t maxEntries,
                          uint32_t* connected) override;
  uint32_t TqCameraList(tTqCameraListEntry* entries, uint32_t maxEntries,
                        uint32_t* connected) override;
  // Unlike the global function, this takes no size argument; the implementation supplies it.
  tTqResult BldrCameraConfig(uint32_t uniqueId, tTqLoaderConfig* config) override;
  tTqResult BldrBootloaderCapture(uint32_t enable) override;
  // The handle written here is the one later passed to erase, write, verify and close.
  tTqResult BldrCameraOpen(uint32_t uniqueId, tTqHandle* handle) override;
  tTqResult BldrCameraClose(tTqHandle handle) override;
  tTqResult BldrErase(tTqHandle handle, uint32_t ucBytes, uint32_t fpgaBytes) override;
  // Pointer arguments are passed through as given, with no null check here.
  tTqResult BldrWriteUc(tTqHandle handle, const void* image, uint32_t size, const uint32_t* cancel,
                        int32_t* progress) override;
  tTqResult BldrWriteFpga(tTqHandle handle, const void* image, uint32_t size,
                          const uint32_t* cancel, int32_t* progress) override;
  tTqResult BldrVerifyUc(tTqHandle handle, const void* image, uint32_t size, const uint32_t* cancel,
                         int32_t* progress) override;
  tTqResult BldrVerifyFpga(tTqHandle handle, const void* image, uint32_t size,
                           const uint32_t* cancel, int32_t* progress) override;
  tTqResult TqCameraInfoEx(uint32_t uniqueId, tTqCameraInfoEx* info) override;
};
