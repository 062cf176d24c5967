// The camera access library as the front ends see it: the few public
// functions that camera matching and the upload sequence call, behind an
// interface so that tests can put a scripted library in its place.
// CTqDeviceLibrary passes every call to the real functions.
#pragma once

#include <cstdint>

#include "TqApi/api/TqApi.h"

class CDeviceLibrary {
 public:
  virtual ~CDeviceLibrary() = default;

  // Devices in their boot loader; returns how many entries were filled.
  virtual uint32_t BldrCameraList(tTqCameraListEntry* entries, uint32_t maxEntries,
                                  uint32_t* connected) = 0;
  // Normally running cameras; returns how many entries were filled.
  virtual uint32_t TqCameraList(tTqCameraListEntry* entries, uint32_t maxEntries,
                                uint32_t* connected) = 0;
  virtual tTqResult BldrCameraConfig(uint32_t uniqueId, tTqLoaderConfig* config) = 0;
  virtual tTqResult BldrBootloaderCapture(uint32_t enable) = 0;

  virtual tTqResult BldrCameraOpen(uint32_t uniqueId, tTqHandle* handle) = 0;
  virtual tTqResult BldrCameraClose(tTqHandle handle) = 0;
  virtual tTqResult BldrErase(tTqHandle handle, uint32_t ucBytes, uint32_t fpgaBytes) = 0;
  virtual tTqResult BldrWriteUc(tTqHandle handle, const void* image, uint32_t size,
                                const uint32_t* cancel, int32_t* progress) = 0;
  virtual tTqResult BldrWriteFpga(tTqHandle handle, const void* image, uint32_t size,
                                  const uint32_t* cancel, int32_t* progress) = 0;
  virtual tTqResult BldrVerifyUc(tTqHandle handle, const void* image, uint32_t size,
                                 const uint32_t* cancel, int32_t* progress) = 0;
  virtual tTqResult BldrVerifyFpga(tTqHandle handle, const void* image, uint32_t size,
                                   const uint32_t* cancel, int32_t* progress) = 0;

  // The extended record of a running camera (device version among others).
  virtual tTqResult TqCameraInfoEx(uint32_t uniqueId, tTqCameraInfoEx* info) = 0;
};
