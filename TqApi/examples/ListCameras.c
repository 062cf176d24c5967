/* tqapi-list-cameras: lists the GigE cameras and boot loaders the camera
   access library finds on this machine's networks.

     cc ListCameras.c $(pkg-config --cflags --libs TqApi) -o tqapi-list-cameras */
#include <stdio.h>
#include <unistd.h>

#include "TqApi/api/TqApi.h"

int main(void) {
  tTqResult result = TqInitialize();
  if (result != TqOk) {
    fprintf(stderr, "TqInitialize failed with %u\n", result);
    return 1;
  }
  /* Discovery runs once a second: give the devices time to answer. */
  sleep(3);

  tTqCameraListEntry entries[100];
  uint32_t connected = 0;
  uint32_t loaders = BldrCameraList(entries, 100, NULL);
  for (uint32_t i = 0; i < loaders; ++i)
    printf("loader  %06x  %-16s\n", entries[i].uniqueId, entries[i].serialString);
  uint32_t cameras = TqCameraList(entries, 100, &connected);
  for (uint32_t i = 0; i < cameras; ++i) {
    printf("camera  %06x  %-16s  %-15s  part %u%c\n", entries[i].uniqueId, entries[i].serialString,
           entries[i].displayName, entries[i].partNumber, (char)entries[i].partVersion);
  }
  printf("%u camera(s), %u loader(s)\n", connected, loaders);

  TqUnInitialize();
  return 0;
}
