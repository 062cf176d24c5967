// The bus manager's bus-independent part: records, lists, link events and
// the notifier threads.
#include "TqApi/registry/pTqBusManager.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "TqApi/api/cTqTraceScope.h"
#include "TqApi/gige/TqDiscoveryPacket.h"
#include "TqApi/gige/cTqEventNotifier.h"
#include "TqApi/gige/transport/cTqPnPNotifier.h"
#include "TqApi/registry/TqDeviceText.h"
#include "TqApi/registry/cTqDeviceScanner.h"

pTqBusManager::pTqBusManager(pTqBusManagerObserver* observer) : observer(observer) {
  TQ_TRACE("pTqBusManager::pTqBusManager");
  status = cameras.status;
}

pTqBusManager::~pTqBusManager() {
  TQ_TRACE("pTqBusManager::~pTqBusManager");
  StopNotifiers();
}

void pTqBusManager::StopNotifiers() {
  // A notifier whose own thread un-initialises the library (from a link or
  // device-event callback) cannot wait for itself: it is asked to stop and
  // set aside, and its thread ends once the callback has returned. A later
  // call from any other thread (the next preparation, the destructor) waits
  // for it and deletes it.
  auto stop = [this](pTqThread* notifier) {
    if (notifier == nullptr) return;
    if (notifier->status == StatusOk && notifier->IsAlive()) {
      notifier->Stop();
      if (pTqThread::Current() == notifier) {
        try {
          retired.push_back(notifier);
          return;
        } catch (const std::bad_alloc&) {
          // Kept for ever rather than deleted under its own running thread.
          return;
        }
      }
      notifier->WaitFor(0);
    }
    delete notifier;
  };
  // The scanner first: it posts link events to the notifier.
  stop(scanner);
  scanner = nullptr;
  stop(pnpNotifier);
  pnpNotifier = nullptr;
  stop(eventNotifier);
  eventNotifier = nullptr;
  for (auto it = retired.begin(); it != retired.end();) {
    if (pTqThread::Current() == *it) {
      ++it;
      continue;
    }
    (*it)->WaitFor(0);
    delete *it;
    it = retired.erase(it);
  }
}

StatusCode pTqBusManager::Prepare(bool periodic, bool subnet) {
  TQ_TRACE("pTqBusManager::Prepare");
  // Threads left over from a preparation that failed half-way go first.
  StopNotifiers();
  pnpNotifier = new (std::nothrow) cTqPnPNotifier(this, observer);
  if (pnpNotifier == nullptr) return StatusNoResources;
  if (pnpNotifier->status != StatusOk) return pnpNotifier->status;
  if (StatusCode started = pnpNotifier->Start(); started != StatusOk) return started;
  eventNotifier = new (std::nothrow) cTqEventNotifier(this, observer);
  if (eventNotifier == nullptr) return StatusNoResources;
  if (eventNotifier->status != StatusOk) return eventNotifier->status;
  if (StatusCode started = eventNotifier->Start(); started != StatusOk) return started;
  scanner = new (std::nothrow) cTqDeviceScanner(this);
  if (scanner == nullptr) return StatusNoResources;
  if (scanner->status != StatusOk) return scanner->status;
  if (StatusCode started = scanner->Start(); started != StatusOk) return started;

  if (StatusCode prepared = transport->Prepare(periodic, subnet); prepared != StatusOk)
    return prepared;

  uint32_t count = 0;
  if (transport->CountAllPossibleSessions(count, true) != StatusOk) return StatusOk;
  std::unique_ptr<uint32_t[]> ids(new (std::nothrow) uint32_t[count + 1]);
  if (!ids) return StatusNoResources;
  uint32_t listed = 0;
  const StatusCode result =
      transport->ListAllPossibleSessions(ids.get(), count, listed, count, true);
  // A record that cannot be made or scanned leaves this device out, no more.
  for (uint32_t i = 0; i < listed; ++i) ScanRecord(ids[i]);
  return result;
}

StatusCode pTqBusManager::Unprepare() {
  TQ_TRACE("pTqBusManager::Unprepare");
  // Scans in hand use the transport's sessions: the scanner's thread ends
  // first. The object stays until StopNotifiers, after the transport's
  // threads: until then discovery may still queue scans, which it refuses.
  if (scanner != nullptr && scanner->status == StatusOk && scanner->IsAlive()) {
    scanner->Stop();
    scanner->WaitFor(0);
  }
  // The objects go before their sessions do: a camera or loader object
  // stops watching its session when it is deleted. Discarding runs without
  // the map lock (it waits for the sessions' threads, which may report
  // through it).
  std::vector<uint32_t> held;
  {
    cTqAutoLock lock(cameras);
    cTqCameraMap::uCursor cursor;
    for (StatusCode s = cameras.Rewind(cursor); s == StatusOk; s = cameras.Next(cursor)) {
      if (cursor.value->loader != nullptr || cursor.value->camera != nullptr) {
        try {
          held.push_back(*cursor.key);
        } catch (const std::bad_alloc&) {
        }
      }
    }
  }
  for (uint32_t id : held) {
    DiscardLoader(id);
    DiscardCamera(id);
  }
  transport->Unprepare();
  {
    cTqAutoLock lock(cameras);
    cameras.Clear();
  }
  StopNotifiers();
  return StatusOk;
}

StatusCode pTqBusManager::CountAllCameras(uint16_t& count, uint32_t which) {
  TQ_TRACE("pTqBusManager::CountAllCameras");
  if (which != WhichReachable && which != WhichUnreachable) return StatusInternal;
  uint32_t found = 0;
  const StatusCode result = transport->CountAllPossibleSessions(found, which == WhichReachable);
  if (result == StatusOk) count = found > 0xFFFF ? 0xFFFF : uint16_t(found);
  return result;
}

template <class tEntry, class tFill>
StatusCode pTqBusManager::ListDevices(tEntry* entries, uint16_t maxEntries, uint16_t& total,
                                      uint16_t& filled, bool loaders, uint32_t which,
                                      tFill&& fill) {
  std::unique_ptr<uint32_t[]> ids(new (std::nothrow) uint32_t[size_t(maxEntries) + 1]);
  if (!ids) return StatusNoResources;
  uint32_t listed = 0;
  uint32_t count = 0;
  const StatusCode result =
      loaders ? transport->ListAllPossibleUploads(ids.get(), maxEntries, listed, count, which != 0)
              : transport->ListAllPossibleSessions(ids.get(), maxEntries, listed, count,
                                                   which == WhichReachable);
  if (result != StatusOk) return result;
  if (listed > maxEntries) listed = maxEntries;
  uint32_t done = 0;
  // A device that cannot be described is left out and the entry is reused:
  // the caller's array has no gaps.
  for (uint32_t i = 0; i < listed; ++i) {
    if (fill(entries[done], ids[i]) == StatusOk) {
      ++done;
    } else if (count > 0) {
      --count;
    }
  }
  const uint32_t newTotal = total + count;
  total = newTotal > 0xFFFF ? 0xFFFF : uint16_t(newTotal);
  filled = uint16_t(filled + done);
  return StatusOk;
}

StatusCode pTqBusManager::ListAllCameras(tTqCameraListEntry* entries, uint16_t maxEntries,
                                         uint16_t& total, uint16_t& filled, uint32_t which) {
  TQ_TRACE("pTqBusManager::ListAllCameras");
  if (which != WhichReachable && which != WhichUnreachable) return StatusInternal;
  return ListDevices(
      entries, maxEntries, total, filled, false, which,
      [this](tTqCameraListEntry& entry, uint32_t id) { return GetCameraInfo(id, entry); });
}

StatusCode pTqBusManager::ListAllCamerasEx(tTqCameraInfoEx* entries, uint16_t maxEntries,
                                           uint16_t& total, uint16_t& filled, uint32_t which,
                                           uint32_t entrySize) {
  TQ_TRACE("pTqBusManager::ListAllCamerasEx");
  if (which != WhichReachable && which != WhichUnreachable) return StatusInternal;
  return ListDevices(entries, maxEntries, total, filled, false, which,
                     [this, entrySize](tTqCameraInfoEx& info, uint32_t id) {
                       return GetCameraInfoEx(id, info, entrySize);
                     });
}

StatusCode pTqBusManager::CountAllLoaders(uint16_t& count) {
  TQ_TRACE("pTqBusManager::CountAllLoaders");
  uint32_t found = 0;
  const StatusCode result = transport->CountAllPossibleUploads(found);
  if (result == StatusOk) count = found > 0xFFFF ? 0xFFFF : uint16_t(found);
  return result;
}

StatusCode pTqBusManager::ListAllLoaders(tTqCameraListEntry* entries, uint16_t maxEntries,
                                         uint16_t& total, uint16_t& filled, uint32_t which) {
  TQ_TRACE("pTqBusManager::ListAllLoaders");
  return ListDevices(
      entries, maxEntries, total, filled, true, which,
      [this](tTqCameraListEntry& entry, uint32_t id) { return GetLoaderInfo(id, entry); });
}

StatusCode pTqBusManager::ListAllLoadersEx(tTqCameraInfoEx* entries, uint16_t maxEntries,
                                           uint16_t& total, uint16_t& filled, uint32_t which,
                                           uint32_t entrySize) {
  TQ_TRACE("pTqBusManager::ListAllLoadersEx");
  return ListDevices(entries, maxEntries, total, filled, true, which,
                     [this, entrySize](tTqCameraInfoEx& info, uint32_t id) {
                       return GetLoaderInfoEx(id, info, entrySize);
                     });
}

bool pTqBusManager::IsCameraPresent(uint32_t uniqueId) {
  TQ_TRACE("pTqBusManager::IsCameraPresent");
  return transport->IsSessionPossible(uniqueId);
}

bool pTqBusManager::IsLoaderPresent(uint32_t uniqueId) {
  TQ_TRACE("pTqBusManager::IsLoaderPresent");
  return transport->IsUploadPossible(uniqueId);
}

StatusCode pTqBusManager::GetCameraInfo(uint32_t uniqueId, tTqCameraListEntry& entry) {
  TQ_TRACE("pTqBusManager::GetCameraInfo");
  return WithScannedRecord(uniqueId,
                           [&](const uDeviceEntry& record) { record.CopyListEntry(entry); });
}

template <class tCopy>
StatusCode pTqBusManager::WithScannedRecord(uint32_t uniqueId, tCopy&& copy) {
  for (bool scanned = false;; scanned = true) {
    {
      cTqAutoLock lock(cameras);
      const uDeviceEntry* record = cameras.Find(uniqueId);
      if (record == nullptr || !transport->IsUploadKnown(uniqueId)) return StatusNoDevice;
      // A record with a scan queued may describe the device as it was before
      // its last event (found again with other firmware, answering again
      // after a loss): the caller does not wait for the scanner's queue but
      // scans it itself.
      if (record->uniqueId != 0 && (scanned || record->queuedScans == 0)) {
        copy(*record);
        return StatusOk;
      }
      // Emptied again by a failed scan on another thread since ours.
      if (scanned) return StatusNoDevice;
    }
    if (StatusCode result = ScanRecord(uniqueId); result != StatusOk) return result;
  }
}

StatusCode pTqBusManager::GetLoaderInfo(uint32_t uniqueId, tTqCameraListEntry& entry) {
  TQ_TRACE("pTqBusManager::GetLoaderInfo");
  cTqAutoLock lock(cameras);
  uDeviceEntry* record = cameras.Find(uniqueId);
  // A record no scan could fill would list a device with id 0. A device is
  // listed here once its configuration block was read from it: whoever
  // lists it asks for that block next (BldrCameraConfig) and decides the
  // device's firmware from it, so a camera known from its discovery data
  // alone (not yet reachable, not yet scanned) waits for its scan.
  if (record == nullptr || record->uniqueId == 0 || record->configRead == 0) return StatusNoDevice;
  record->CopyListEntry(entry);
  return StatusOk;
}

StatusCode pTqBusManager::GetCameraInfoEx(uint32_t uniqueId, tTqCameraInfoEx& info,
                                          uint32_t entrySize) {
  TQ_TRACE("pTqBusManager::GetCameraInfoEx");
  (void)entrySize;
  return WithScannedRecord(uniqueId, [&](const uDeviceEntry& record) { record.CopyInfoEx(info); });
}

StatusCode pTqBusManager::GetLoaderInfoEx(uint32_t uniqueId, tTqCameraInfoEx& info,
                                          uint32_t entrySize) {
  TQ_TRACE("pTqBusManager::GetLoaderInfoEx");
  (void)entrySize;
  cTqAutoLock lock(cameras);
  uDeviceEntry* record = cameras.Find(uniqueId);
  // Listed on the same terms as GetLoaderInfo.
  if (record == nullptr || record->uniqueId == 0 || record->configRead == 0) return StatusNoDevice;
  record->CopyInfoEx(info);
  return StatusOk;
}

StatusCode pTqBusManager::GetDeviceConfig(uint32_t uniqueId, tTqLoaderConfig& config) {
  TQ_TRACE("pTqBusManager::GetDeviceConfig");
  bool scan = false;
  {
    cTqAutoLock lock(cameras);
    const uDeviceEntry* record = cameras.Find(uniqueId);
    if (record == nullptr) return StatusNoDevice;
    // A camera TqCameraList already lists (reachable) may still wait for
    // the scan its first answer queued: it is scanned here and now, as
    // GetCameraInfo scans a record no scan has filled.
    scan = record->configRead == 0 && transport->IsSessionReachable(uniqueId);
  }
  if (scan) ScanRecord(uniqueId);
  cTqAutoLock lock(cameras);
  const uDeviceEntry* record = cameras.Find(uniqueId);
  if (record == nullptr) return StatusNoDevice;
  // Never a block the device did not give: one filled from discovery data
  // has no part number, and the caller would take it for the device's.
  if (record->configRead == 0) return StatusNoContact;
  std::memcpy(&config, record->config, sizeof config);
  return StatusOk;
}

StatusCode pTqBusManager::InstantiateCameraByAddress(uint32_t, cTqGigEGenicam*&) {
  return StatusNotSupported;
}
StatusCode pTqBusManager::SeekCamera(uint32_t, uint32_t&) {
  return StatusNotSupported;
}
StatusCode pTqBusManager::InstantiateLoader(uint32_t, cTqGigELoader*&) {
  return StatusNotSupported;
}
StatusCode pTqBusManager::DiscardLoader(uint32_t) {
  return StatusNotSupported;
}
StatusCode pTqBusManager::ScanLoader(uint32_t, uDeviceEntry&) {
  return StatusNotSupported;
}

void pTqBusManager::Post(uint32_t linkEvent, uint32_t uniqueId) {
  if (pnpNotifier != nullptr) pnpNotifier->Notify(linkEvent, uniqueId);
}

void pTqBusManager::HandleTransportEvent(uint32_t event, uint32_t uniqueId, uintptr_t argument) {
  TQ_TRACE("pTqBusManager::HandleTransportEvent");
  using namespace TqTransportEvent;
  switch (event) {
    case EventSessionFound:
      return OnSessionFound(uniqueId);
    case EventSessionReachable:
      return OnSessionReachable(uniqueId);
    case EventDeviceLost:
      return OnDeviceLost(uniqueId);
    case EventAccessChanged:
      return OnAccessChanged(uniqueId, uint32_t(argument));
    case EventUploadFound:
      return OnUploadFound(uniqueId);
    case EventNameChanged:
      return OnNameChanged(uniqueId, reinterpret_cast<const uDiscoveryData*>(argument));
    case EventDeviceEvent:
      return OnDeviceEvent(uniqueId, reinterpret_cast<const uTransportDeviceEvents*>(argument));
    case EventSessionAnswered:
      return OnSessionAnswered(uniqueId, argument);
    default:
      return;
  }
}

StatusCode pTqBusManager::ScanRecord(uint32_t uniqueId) {
  uDeviceEntry scanned;
  {
    cTqAutoLock lock(cameras);
    try {
      scanned = cameras[uniqueId];
    } catch (StatusCode failed) {
      return failed;
    }
  }
  // The scan reads and writes only the device's description; the objects
  // and the link state stay the map's.
  scanned.camera = nullptr;
  scanned.loader = nullptr;
  const StatusCode result = ScanCamera(uniqueId, scanned);
  cTqAutoLock lock(cameras);
  try {
    uDeviceEntry& record = cameras[uniqueId];
    if (result == StatusOk) {
      std::memcpy(record.config, scanned.config, sizeof record.config);
      std::memcpy(reinterpret_cast<char*>(&record) + DeviceEntryInfoStart,
                  reinterpret_cast<const char*>(&scanned) + DeviceEntryInfoStart,
                  sizeof(tTqCameraInfoEx));
      record.partNumber = scanned.partNumber;
      record.partVersion = scanned.partVersion;
      record.configRead = scanned.configRead;
    } else {
      // Not described: left out of the lists, scanned again on the next query.
      record.valid = 0;
      record.uniqueId = 0;
    }
  } catch (StatusCode) {
  }
  return result;
}

void pTqBusManager::QueueScan(int32_t kind, uint32_t uniqueId) {
  uint32_t losses = 0;
  bool scan = true;
  {
    cTqAutoLock lock(cameras);
    try {
      uDeviceEntry& record = cameras[uniqueId];
      // Answering again once seen needs no scan.
      scan = kind == cTqDeviceScanner::ScanFound || record.seen == 0;
      losses = record.losses;
      if (scan) ++record.queuedScans;
    } catch (StatusCode) {
      // No record to describe it (no memory): the next event or query
      // scans it.
      scan = false;
    }
  }
  if (!scan) {
    // Its arrival is told at once, as after a scan.
    TellArrival(kind, uniqueId);
    return;
  }
  const StatusCode queued =
      scanner == nullptr ? StatusNoResources : scanner->Queue(kind, uniqueId, losses);
  // Without memory for the message the scan runs here, as it must not be
  // lost; a scanner that is stopping (the library is going) takes none.
  if (queued == StatusNoResources) {
    RunQueuedScan(kind, uniqueId, losses);
  } else if (queued != StatusOk) {
    cTqAutoLock lock(cameras);
    uDeviceEntry* record = cameras.Find(uniqueId);
    if (record != nullptr && record->queuedScans != 0) --record->queuedScans;
  }
}

void pTqBusManager::RunQueuedScan(int32_t kind, uint32_t uniqueId, uint32_t losses) {
  TQ_TRACE("pTqBusManager::RunQueuedScan");
  bool scan = true;
  if (kind == cTqDeviceScanner::ScanAnswered) {
    // Another scan may have seen it meanwhile.
    cTqAutoLock lock(cameras);
    const uDeviceEntry* record = cameras.Find(uniqueId);
    scan = record != nullptr && record->seen == 0;
  }
  const bool described = scan && ScanRecord(uniqueId) == StatusOk;
  bool lost = false;
  {
    cTqAutoLock lock(cameras);
    if (uDeviceEntry* record = cameras.Find(uniqueId); record != nullptr) {
      if (record->queuedScans != 0) --record->queuedScans;
      lost = record->losses != losses;
      // Seen only if no loss cleared it meanwhile.
      if (kind == cTqDeviceScanner::ScanAnswered && described && !lost) record->seen = 1;
    }
  }
  // A loss since the event was told after it: an arrival now would be wrong.
  if (!lost) TellArrival(kind, uniqueId);
}

void pTqBusManager::TellArrival(int32_t kind, uint32_t uniqueId) {
  // A camera found is told only once it is reachable; one answering again is.
  if (kind == cTqDeviceScanner::ScanFound)
    OnSessionReachable(uniqueId);
  else
    Post(TqLinkEvent::LinkCameraArrived, uniqueId);
}

void pTqBusManager::OnSessionFound(uint32_t uniqueId) {
  QueueScan(cTqDeviceScanner::ScanFound, uniqueId);
}

void pTqBusManager::OnSessionReachable(uint32_t uniqueId) {
  if (transport->IsSessionReachable(uniqueId)) Post(TqLinkEvent::LinkCameraArrived, uniqueId);
}

void pTqBusManager::OnDeviceLost(uint32_t uniqueId) {
  {
    cTqAutoLock lock(cameras);
    try {
      uDeviceEntry& record = cameras[uniqueId];
      record.seen = 0;
      ++record.losses;
    } catch (StatusCode) {
    }
  }
  Post(TqLinkEvent::LinkCameraLeft, uniqueId);
}

void pTqBusManager::OnAccessChanged(uint32_t uniqueId, uint32_t access) {
  cTqAutoLock lock(cameras);
  try {
    cameras[uniqueId].permittedAccess = access;
  } catch (StatusCode) {
  }
}

void pTqBusManager::OnUploadFound(uint32_t uniqueId) {
  // The loader is asked for its configuration without the map lock: its
  // session's controller thread reports a lost link through that lock, and
  // the request waits for that thread.
  uDeviceEntry scanned;
  if (ScanLoader(uniqueId, scanned) == StatusOk) {
    cTqAutoLock lock(cameras);
    try {
      uDeviceEntry& record = cameras[uniqueId];
      std::memcpy(record.config, scanned.config, sizeof record.config);
      record.configRead = scanned.configRead;
      record.valid = scanned.valid;
      record.uniqueId = scanned.uniqueId;
      record.partNumber = scanned.partNumber;
      record.partVersion = scanned.partVersion;
      std::memcpy(record.displayName, scanned.displayName, sizeof record.displayName);
      std::memcpy(record.modelName, scanned.modelName, sizeof record.modelName);
      std::memcpy(record.serialString, scanned.serialString, sizeof record.serialString);
      record.interfaceType = scanned.interfaceType;
    } catch (StatusCode) {
    }
  }
  Post(TqLinkEvent::LinkLoaderArrived, uniqueId);
}

void pTqBusManager::OnNameChanged(uint32_t uniqueId, const uDiscoveryData* data) {
  if (data == nullptr) return;
  // A name cleared on the device falls back to the maker text, then to the
  // model name.
  char modelText[DiscoveryModelTextSize] = {};
  DiscoveryModelText(*data, modelText, sizeof modelText);
  cTqAutoLock lock(cameras);
  try {
    uDeviceEntry& record = cameras[uniqueId];
    DisplayNameText(data->userDefinedName, sizeof data->userDefinedName, data->manufacturerInfo,
                    sizeof data->manufacturerInfo, modelText, record.displayName,
                    sizeof record.displayName);
  } catch (StatusCode) {
  }
}

void pTqBusManager::OnDeviceEvent(uint32_t uniqueId, const uTransportDeviceEvents* events) {
  if (events != nullptr && eventNotifier != nullptr)
    eventNotifier->Push(uniqueId, events->records, events->count);
}

void pTqBusManager::OnSessionAnswered(uint32_t uniqueId, uintptr_t address) {
  if (address == 0) return;
  QueueScan(cTqDeviceScanner::ScanAnswered, uniqueId);
}
