// The bus manager: between the camera manager, which serves the public
// functions, and the transport, which discovers devices and opens sessions.
// It keeps one record per reported device in the camera map, turns the
// transport's device events into record updates and link events, and owns
// the two notifier threads that deliver link and camera events and the
// scanner thread that reads the records of cameras found.
#pragma once

#include <cstdint>
#include <vector>

#include "TqApi/api/TqApi.h"
#include "TqApi/gige/transport/pTqTransport.h"
#include "TqApi/gige/transport/pTqTransportObserver.h"
#include "TqApi/registry/cTqCameraMap.h"
#include "TqApi/registry/pTqBusManagerObserver.h"
#include "TqApi/runtime/pTqBase.h"

class cTqDeviceScanner;
class cTqEventNotifier;
class cTqGigEGenicam;
class cTqGigELoader;
class cTqPnPNotifier;
class pTqThread;
struct uDiscoveryData;

class pTqBusManager : public pTqBase, public pTqTransportObserver {
 public:
  // Which devices the camera lists and counts cover.
  static constexpr uint32_t WhichReachable = 0;
  static constexpr uint32_t WhichUnreachable = 1;

  // No thread yet. status: the camera map's.
  explicit pTqBusManager(pTqBusManagerObserver* observer);
  // Stops and deletes the scanner and notifier threads before the records
  // go. The transport is deleted by the subclass that made it.
  ~pTqBusManager() override;

  virtual StatusCode Prepare(bool periodic, bool subnet);
  virtual StatusCode Unprepare();
  virtual StatusCode CountAllCameras(uint16_t& count, uint32_t which);
  virtual StatusCode ListAllCameras(tTqCameraListEntry* entries, uint16_t maxEntries,
                                    uint16_t& total, uint16_t& filled, uint32_t which);
  virtual StatusCode ListAllCamerasEx(tTqCameraInfoEx* entries, uint16_t maxEntries,
                                      uint16_t& total, uint16_t& filled, uint32_t which,
                                      uint32_t entrySize);
  virtual StatusCode CountAllLoaders(uint16_t& count);
  virtual StatusCode ListAllLoaders(tTqCameraListEntry* entries, uint16_t maxEntries,
                                    uint16_t& total, uint16_t& filled, uint32_t which);
  virtual StatusCode ListAllLoadersEx(tTqCameraInfoEx* entries, uint16_t maxEntries,
                                      uint16_t& total, uint16_t& filled, uint32_t which,
                                      uint32_t entrySize);
  virtual bool IsCameraPresent(uint32_t uniqueId);
  virtual bool IsLoaderPresent(uint32_t uniqueId);
  virtual StatusCode GetCameraInfo(uint32_t uniqueId, tTqCameraListEntry& entry);
  virtual StatusCode GetLoaderInfo(uint32_t uniqueId, tTqCameraListEntry& entry);
  virtual StatusCode GetCameraInfoEx(uint32_t uniqueId, tTqCameraInfoEx& info, uint32_t entrySize);
  virtual StatusCode GetLoaderInfoEx(uint32_t uniqueId, tTqCameraInfoEx& info, uint32_t entrySize);
  virtual StatusCode InstantiateCamera(uint32_t uniqueId, cTqGigEGenicam*& camera) = 0;
  virtual StatusCode InstantiateCameraByAddress(uint32_t address, cTqGigEGenicam*& camera);
  virtual StatusCode DiscardCamera(uint32_t uniqueId) = 0;
  virtual StatusCode SeekCamera(uint32_t address, uint32_t& uniqueId);
  virtual StatusCode InstantiateLoader(uint32_t uniqueId, cTqGigELoader*& loader);
  virtual StatusCode DiscardLoader(uint32_t uniqueId);
  virtual StatusCode ScanCamera(uint32_t uniqueId, uDeviceEntry& record) = 0;
  virtual StatusCode ScanLoader(uint32_t uniqueId, uDeviceEntry& record);

  // The device's configuration block as read from it: StatusNoDevice
  // without a record; a reachable camera not scanned yet is scanned first;
  // StatusNoContact while no block has been read from the
  // device (a camera known from its discovery data only). Loader lists leave
  // such devices out.
  StatusCode GetDeviceConfig(uint32_t uniqueId, tTqLoaderConfig& config);

  // The transport's device events (TqTransportEvent), on the thread that
  // noticed the change.
  void HandleTransportEvent(uint32_t event, uint32_t uniqueId, uintptr_t argument) override;

  // For the tests: the records.
  cTqCameraMap& Cameras() { return cameras; }

  // On the "GvScanner" thread: one scan queued by OnSessionFound or
  // OnSessionAnswered (cTqDeviceScanner::ScanFound, ScanAnswered), then the
  // camera's arrival told unless a loss (`losses` counts those before the
  // event) came meanwhile.
  void RunQueuedScan(int32_t kind, uint32_t uniqueId, uint32_t losses);

 protected:
  // Queues a link event (TqLinkEvent) for the "GvPnPNotifier" thread.
  void Post(uint32_t linkEvent, uint32_t uniqueId);
  // The list steps shared by the four lists: `fill` fills one entry of the
  // caller's array and answers whether it could.
  template <class tEntry, class tFill>
  StatusCode ListDevices(tEntry* entries, uint16_t maxEntries, uint16_t& total, uint16_t& filled,
                         bool loaders, uint32_t which, tFill&& fill);
  // Stops and deletes the scanner and both notifier threads; one stopped
  // from its own thread is set aside in `retired` and deleted by the next
  // call from another.
  void StopNotifiers();
  // Scans a camera's record without the map lock, which a scan would hold
  // through a dozen exchanges with the device (through every retransmission
  // when the device falls silent), keeping every list and event waiting: a
  // copy of the record is scanned and written back under the lock. The scan's
  // status.
  StatusCode ScanRecord(uint32_t uniqueId);
  // Runs `copy` on the record under the map lock, after scanning it (without
  // the lock) when no scan has filled it. StatusNoDevice without a record or
  // for a device the transport does not know; a failed scan's status.
  template <class tCopy>
  StatusCode WithScannedRecord(uint32_t uniqueId, tCopy&& copy);
  // Queues a scan for the scanner thread; scans here and now without memory
  // for it or without a scanner.
  void QueueScan(int32_t kind, uint32_t uniqueId);
  // The arrival after a scan of `kind` (cTqDeviceScanner::ScanFound: only
  // when reachable).
  void TellArrival(int32_t kind, uint32_t uniqueId);

  // One function per transport event (HandleTransportEvent's cases).
  // A camera found: its record scanned, its arrival told if it is reachable
  // (on the scanner's thread).
  void OnSessionFound(uint32_t uniqueId);
  // Its arrival told if it is reachable now.
  void OnSessionReachable(uint32_t uniqueId);
  // No longer seen; its departure told.
  void OnDeviceLost(uint32_t uniqueId);
  // The access the device permits now (TQ_ACCESS_*).
  void OnAccessChanged(uint32_t uniqueId, uint32_t access);
  // A loader announced itself: its configuration read into the record
  // (without the map lock), its arrival told.
  void OnUploadFound(uint32_t uniqueId);
  // Its user-defined name changed: the display name made anew from `data`.
  void OnNameChanged(uint32_t uniqueId, const uDiscoveryData* data);
  // Camera events for the event notifier.
  void OnDeviceEvent(uint32_t uniqueId, const uTransportDeviceEvents* events);
  // Answering again at `address` (0: not answering, nothing done): scanned
  // if not seen since it was lost, its arrival told (on the scanner's thread).
  void OnSessionAnswered(uint32_t uniqueId, uintptr_t address);

  pTqTransport* transport = nullptr;  // made and deleted by the subclass
  cTqCameraMap cameras;
  pTqBusManagerObserver* const observer;
  cTqPnPNotifier* pnpNotifier = nullptr;
  cTqEventNotifier* eventNotifier = nullptr;
  cTqDeviceScanner* scanner = nullptr;
  std::vector<pTqThread*> retired;
};
