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

  if (StatusCode prepared = transport->Prepare(periodic, subnet); prepared != StatusOk)
    return prepared;

  uint32_t count = 0;
  if (transport->CountAllPossibleSessions(count, true) != StatusOk) return StatusOk;
  std::unique_ptr<uint32_t[]> ids(new (std::nothrow) uint32_t[count + 1]);
  if (!ids) return StatusNoResources;
  uint32_t listed = 0;
  const StatusCode result =
      transport->ListAllPossibleSessions(ids.get(), count, listed, count, true);
  cTqAutoLock lock(cameras);
  for (uint32_t i = 0; i < listed; ++i) {
    try {
      ScanCamera(ids[i], cameras[ids[i]]);
    } catch (StatusCode) {
      // A record that cannot be made leaves this device out, no more.
    }
  }
  return result;
}

StatusCode pTqBusManager::Unprepare() {
  TQ_TRACE("pTqBusManager::Unprepare");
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
  cTqAutoLock lock(cameras);
  uDeviceEntry* record = cameras.Find(uniqueId);
  if (record == nullptr || !transport->IsUploadKnown(uniqueId)) return StatusNoDevice;
  if (record->uniqueId == 0) {
    if (StatusCode scanned = ScanCamera(uniqueId, *record); scanned != StatusOk) return scanned;
  }
  record->CopyListEntry(entry);
  return StatusOk;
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
  cTqAutoLock lock(cameras);
  uDeviceEntry* record = cameras.Find(uniqueId);
  if (record == nullptr || !transport->IsUploadKnown(uniqueId)) return StatusNoDevice;
  if (record->uniqueId == 0) {
    if (StatusCode scanned = ScanCamera(uniqueId, *record); scanned != StatusOk) return scanned;
  }
  record->CopyInfoEx(info);
  return StatusOk;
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
  cTqAutoLock lock(cameras);
  uDeviceEntry* record = cameras.Find(uniqueId);
  if (record == nullptr) return StatusNoDevice;
  // A camera TqCameraList already lists (reachable) may still wait for the
  // scan its first answer starts, which needs this lock: it is scanned here
  // and now, as GetCameraInfo scans a record no scan has filled. The scan's
  // session is its own and reports nothing through this lock.
  if (record->configRead == 0 && transport->IsSessionReachable(uniqueId))
    ScanCamera(uniqueId, *record);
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

void pTqBusManager::OnSessionFound(uint32_t uniqueId) {
  {
    cTqAutoLock lock(cameras);
    try {
      ScanCamera(uniqueId, cameras[uniqueId]);
    } catch (StatusCode) {
    }
  }
  OnSessionReachable(uniqueId);
}

void pTqBusManager::OnSessionReachable(uint32_t uniqueId) {
  if (transport->IsSessionReachable(uniqueId)) Post(TqLinkEvent::LinkCameraArrived, uniqueId);
}

void pTqBusManager::OnDeviceLost(uint32_t uniqueId) {
  {
    cTqAutoLock lock(cameras);
    try {
      cameras[uniqueId].seen = 0;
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
  {
    cTqAutoLock lock(cameras);
    try {
      uDeviceEntry& record = cameras[uniqueId];
      if (record.seen == 0 && ScanCamera(uniqueId, record) == StatusOk) record.seen = 1;
    } catch (StatusCode) {
    }
  }
  Post(TqLinkEvent::LinkCameraArrived, uniqueId);
}
