// Each call goes straight to the public function of the same name.
#include "update/CTqDeviceLibrary.h"

// The count comes back unchanged; CCameraMatcher clamps it to the maximum it asked for.
uint32_t CTqDeviceLibrary::BldrCameraList(tTqCameraListEntry* entries, uint32_t maxEntries,
                                          uint32_t* connected) {
  // The :: qualifier is needed here: unqualified, the name would find this member itself and
  // recurse instead of calling the library.
  return ::BldrCameraList(entries, maxEntries, connected);
}

uint32_t CTqDeviceLibrary::TqCameraList(tTqCameraListEntry* entries, uint32_t maxEntries,
                                        uint32_t* connected) {
  return ::TqCameraList(entries, maxEntries, connected);
}

// The global function takes the record size as a third argument. It is filled in here from
// tTqLoaderConfig, so the interface and its test doubles never carry it.
tTqResult CTqDeviceLibrary::BldrCameraConfig(uint32_t uniqueId, tTqLoaderConfig* config) {
  return ::BldrCameraConfig(uniqueId, config, sizeof(tTqLoaderConfig));
}

tTqResult CTqDeviceLibrary::BldrBootloaderCapture(uint32_t enable) {
  return ::BldrBootloaderCapture(enable);
}

tTqResult CTqDeviceLibrary::BldrCameraOpen(uint32_t uniqueId, tTqHandle* handle) {
  return ::BldrCameraOpen(uniqueId, handle);
}

tTqResult CTqDeviceLibrary::BldrCameraClose(tTqHandle handle) {
  return ::BldrCameraClose(handle);
}

tTqResult CTqDeviceLibrary::BldrErase(tTqHandle handle, uint32_t ucBytes, uint32_t fpgaBytes) {
  return ::BldrErase(handle, ucBytes, fpgaBytes);
}

// The cancel and progress pointers reach the library unchanged. In an upload they point at the
// cells of tUploadData that the watching thread sets and reads.
tTqResult CTqDeviceLibrary::BldrWriteUc(tTqHandle handle, const void* image, uint32_t size,
                                        const uint32_t* cancel, int32_t* progress) {
  return ::BldrWriteUc(handle, image, size, cancel, progress);
}

tTqResult CTqDeviceLibrary::BldrWriteFpga(tTqHandle handle, const void* image, uint32_t size,
                                          const uint32_t* cancel, int32_t* progress) {
  return ::BldrWriteFpga(handle, image, size, cancel, progress);
}

tTqResult CTqDeviceLibrary::BldrVerifyUc(tTqHandle handle, const void* image, uint32_t size,
                                         const uint32_t* cancel, int32_t* progress) {
  return ::BldrVerifyUc(handle, image, size, cancel, progress);
}

tTqResult CTqDeviceLibrary::BldrVerifyFpga(tTqHandle handle, const void* image, uint32_t size,
                                           const uint32_t* cancel, int32_t* progress) {
  return ::BldrVerifyFpga(handle, image, size, cancel, progress);
}

// This follows the same pattern as BldrCameraConfig: the size of tTqCameraInfoEx is supplied here.
tTqResult CTqDeviceLibrary::TqCameraInfoEx(uint32_t uniqueId, tTqCameraInfoEx* info) {
  return ::TqCameraInfoEx(uniqueId, info, sizeof(tTqCameraInfoEx));
}
