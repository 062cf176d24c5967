/* Compiled as C: the public header must build in a C program, and its
   records must have the same layout there as in the library. */
#include "runtime/TqApiRecordsC.h"

#include "TqApi/api/TqApi.h"

void TqApiRecordSizesFromC(size_t sizes[TQ_RECORD_COUNT]) {
  sizes[0] = sizeof(tTqCameraListEntry);
  sizes[1] = sizeof(tTqCameraInfoEx);
  sizes[2] = sizeof(tTqLoaderConfig);
  sizes[3] = sizeof(tTqLoaderInfo);
  sizes[4] = sizeof(tTqIpConfig);
  sizes[5] = offsetof(tTqCameraListEntry, displayName);
  sizes[6] = offsetof(tTqLoaderConfig, variantPartVersion);
  sizes[7] = offsetof(tTqLoaderInfo, number39);
}

tTqResult TqApiResultFromC(void) {
  return TqErrNotAvailable;
}
