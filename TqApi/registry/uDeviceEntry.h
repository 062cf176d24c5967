// The camera map's record of one device: its configuration block, the
// information the list and info functions report, and the camera or loader
// object instantiated for it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "TqApi/api/TqApi.h"

class cTqGigEGenicam;
class cTqGigELoader;

// Zero-filled when created. The fields from `valid` to `interfaceType` sit
// exactly as in tTqCameraInfoEx, so that the Ex functions copy them out as
// one block (CopyInfoEx).
struct uDeviceEntry {
  uint32_t config[64] = {};   // tTqLoaderConfig, host order
  uint32_t valid = 0;         // 1 once a scan filled the record
  uint32_t uniqueId = 0;      // 0: not scanned yet
  char displayName[32] = {};  // 16 bytes of name, 16 more for names copied past 16
  char modelName[32] = {};
  char partString[32] = {};    // "01-1234B"
  char serialString[32] = {};  // "01-1234B-00042"
  char deviceVersion[32] = {};
  uint32_t permittedAccess = 0;  // DeviceAccess::MonitorOnly or DeviceAccess::Full
  uint32_t interfaceIndex = 0;
  uint32_t interfaceType = 0;  // TQ_INTERFACE_GIGE
  uint32_t partNumber = 0;     // effective part
  uint32_t partVersion = 0;
  cTqGigEGenicam* camera = nullptr;  // owned while set
  cTqGigELoader* loader = nullptr;   // owned while set
  uint8_t seen = 0;                  // answered at its address and scanned; cleared when lost
  // `config` holds the block read from the device (a full scan of a camera,
  // or a loader's answer), not only what its discovery data told. Kept when
  // the device is lost: the block is the device's own until it is read anew.
  uint8_t configRead = 0;
  // Losses reported so far: a scan queued before a loss tells no arrival
  // after it.
  uint32_t losses = 0;
  // Scans queued for the scanner thread and not yet run.
  uint32_t queuedScans = 0;

  // The extended record, one block of 180 bytes.
  void CopyInfoEx(tTqCameraInfoEx& info) const;
  // The 88-byte list entry (the 16 reserved bytes are left alone).
  void CopyListEntry(tTqCameraListEntry& entry) const;
};

// The block that CopyInfoEx copies must match the public record byte for byte.
static constexpr size_t DeviceEntryInfoStart = offsetof(uDeviceEntry, valid);
static_assert(offsetof(uDeviceEntry, interfaceType) + 4 - DeviceEntryInfoStart ==
                  sizeof(tTqCameraInfoEx),
              "the extended information is one 180-byte block");
static_assert(offsetof(uDeviceEntry, uniqueId) - DeviceEntryInfoStart ==
              offsetof(tTqCameraInfoEx, uniqueId));
static_assert(offsetof(uDeviceEntry, displayName) - DeviceEntryInfoStart ==
              offsetof(tTqCameraInfoEx, displayName));
static_assert(offsetof(uDeviceEntry, modelName) - DeviceEntryInfoStart ==
              offsetof(tTqCameraInfoEx, modelName));
static_assert(offsetof(uDeviceEntry, partString) - DeviceEntryInfoStart ==
              offsetof(tTqCameraInfoEx, partString));
static_assert(offsetof(uDeviceEntry, serialString) - DeviceEntryInfoStart ==
              offsetof(tTqCameraInfoEx, serialString));
static_assert(offsetof(uDeviceEntry, deviceVersion) - DeviceEntryInfoStart ==
              offsetof(tTqCameraInfoEx, deviceVersion));
static_assert(offsetof(uDeviceEntry, permittedAccess) - DeviceEntryInfoStart ==
              offsetof(tTqCameraInfoEx, permittedAccess));
static_assert(offsetof(uDeviceEntry, interfaceIndex) - DeviceEntryInfoStart ==
              offsetof(tTqCameraInfoEx, interfaceIndex));
static_assert(sizeof(uDeviceEntry::config) == sizeof(tTqLoaderConfig));
