// The GigE bus manager: the GigE transport under the bus manager, and the
// operations that depend on it: making and dropping camera and loader
// objects, scanning devices into their records, and finding a device by
// its address.
#pragma once

#include <cstdint>

#include "TqApi/gige/transport/cTqGigETransport.h"
#include "TqApi/registry/pTqBusManager.h"
#include "TqApi/runtime/cTqEvent.h"

class cTqGigEBusManager : public pTqBusManager {
 public:
  // How long a seek by address waits for the device to answer.
  static constexpr uint32_t seekWait = 4000;  // ms
  // Where a camera's scan reads (device memory).
  static constexpr uint32_t configAddress = 0xF000;       // tTqLoaderConfig, big-endian

  // Makes the transport with this bus manager as its observer; no thread.
  // status: the camera map's, seekDone's, then the transport's
  // (StatusNoResources when it cannot be allocated).
  explicit cTqGigEBusManager(pTqBusManagerObserver* observer);
  ~cTqGigEBusManager() override;

  StatusCode InstantiateCamera(uint32_t uniqueId, cTqGigEGenicam*& camera) override;
  StatusCode InstantiateCameraByAddress(uint32_t address, cTqGigEGenicam*& camera) override;
  StatusCode DiscardCamera(uint32_t uniqueId) override;
  StatusCode SeekCamera(uint32_t address, uint32_t& uniqueId) override;
  StatusCode InstantiateLoader(uint32_t uniqueId, cTqGigELoader*& loader) override;
  StatusCode DiscardLoader(uint32_t uniqueId) override;
  StatusCode ScanCamera(uint32_t uniqueId, uDeviceEntry& record) override;
  StatusCode ScanLoader(uint32_t uniqueId, uDeviceEntry& record) override;

  StatusCode SetBootCapture(bool on);
  StatusCode ForceAddress(const char* macText, uint32_t address, uint32_t mask, uint32_t gateway);

  void HandleTransportEvent(uint32_t event, uint32_t uniqueId, uintptr_t argument) override;

  cTqGigETransport* GetTransport() { return gigeTransport; }

 private:
  // Seeks the device at `address` (network order): StatusOk with its id,
  // StatusTimeout when it did not answer within seekWait.
  StatusCode Seek(uint32_t address, uint32_t& uniqueId);
  StatusCode FullScan(uint32_t uniqueId, pTqSession& session, const uDiscoveryData& discovery,
                      uDeviceEntry& record);
  StatusCode DiscoveryScan(uint32_t uniqueId, pTqSession& session, uDeviceEntry& record);
  // StatusAlreadyActive when the device's record holds a camera or a loader
  // object.
  StatusCode CheckUnheld(uint32_t uniqueId);
  // Enters a new object in the device's record: StatusAlreadyActive when
  // another got there first, StatusNoResources when the record cannot be
  // made.
  StatusCode Keep(uint32_t uniqueId, cTqGigEGenicam* camera, cTqGigELoader* loader);

  cTqGigETransport* gigeTransport = nullptr;
  cTqEvent seekDone;
  // Orders a loader scan and the making of a loader object for the same
  // session: its requests must not overlap. Never taken under the map lock.
  cTqLocker loaderLock;
  std::atomic<uint32_t> seekAddress{0};
};
