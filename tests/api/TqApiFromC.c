/* The public header as a C program sees it: it must compile as C11 with
   every warning on, and the functions must be callable from C. */
#include "api/TqApiFromC.h"

#include "TqApi/api/TqApi.h"

/* Every public function is declared with C linkage and this exact type. */
static tTqResult (*const openFunction)(uint32_t, tTqHandle*) = BldrCameraOpen;
static uint32_t (*const listFunction)(tTqCameraListEntry*, uint32_t, uint32_t*) = TqCameraList;

unsigned TqApiCNotReadyFailures(void) {
  unsigned failures = 0;
  tTqCameraListEntry entries[2];
  tTqCameraInfoEx info;
  tTqLoaderConfig config;
  tTqIpConfig ip;
  tTqHandle handle = 0;
  uint32_t connected = 1234;
  int32_t progress = 0;
  uint32_t cancel = 0;
  const uint8_t image[4] = {1, 2, 3, 4};

  if (listFunction(entries, 2, &connected) != 0) failures |= 1u << 0;
  if (connected != 1234) failures |= 1u << 1;
  if (TqCameraCount() != 0 || BldrCameraCount() != 0) failures |= 1u << 2;
  if (BldrCameraList(entries, 2, &connected) != 0) failures |= 1u << 3;
  if (openFunction(1, &handle) != TqErrState) failures |= 1u << 4;
  if (TqCameraInfoEx(1, &info, sizeof info) != TqErrState) failures |= 1u << 5;
  if (BldrCameraConfig(1, &config, sizeof config) != TqErrState) failures |= 1u << 6;
  if (TqCameraIpSettingsGet(1, &ip) != TqErrState) failures |= 1u << 7;
  if (BldrWriteUc(handle, image, sizeof image, &cancel, &progress) != TqErrState)
    failures |= 1u << 8;
  if (BldrCameraClose(handle) != TqErrState) failures |= 1u << 9;
  if (TqCameraOpen(1, TQ_OPEN_CONTROL, &handle) != TqErrState) failures |= 1u << 10;
  if (TqLinkCallbackRegister(0, TqLinkCameraArrived, 0) != TqErrState) failures |= 1u << 11;
  if (BldrBootloaderCapture(1) != TqErrState) failures |= 1u << 12;
  if (handle != 0) failures |= 1u << 13;
  TqUnInitialize(); /* harmless before any initialisation */
  return failures;
}
