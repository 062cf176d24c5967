// The GigE bus manager: camera and loader objects over the GigE transport's
// sessions, device scanning and seeking by address.
#include "TqApi/registry/cTqGigEBusManager.h"

#include <cstring>
#include <memory>
#include <new>

#include "TqApi/api/cTqTraceScope.h"
#include "TqApi/camera/cTqGigEGenicam.h"
#include "TqApi/gige/TqBootstrapRegisters.h"
#include "TqApi/gige/TqByteOrder.h"
#include "TqApi/gige/cTqGigESession.h"
#include "TqApi/gige/pTqSession.h"
#include "TqApi/loader/TqLoaderCodes.h"
#include "TqApi/loader/cTqGigELoader.h"
#include "TqApi/loader/cTqGigEUpload.h"
#include "TqApi/loader/pTqUpload.h"
#include "TqApi/registry/TqDeviceText.h"

namespace {

// Configuration block words the scan reads.
constexpr size_t wordConfigVersion = 1;
constexpr size_t wordPartClass = 3;
constexpr size_t wordPartNumber = 4;
constexpr size_t wordPartVersion = 5;
constexpr size_t wordSerialNumber = 7;
constexpr size_t wordVariantNumber = 11;
constexpr size_t wordVariantVersion = 12;

// Copies a device text of `length` bytes into a record field, terminated.
template <size_t tSize>
void PutText(char (&field)[tSize], const char* text, size_t length) {
  std::memset(field, 0, tSize);
  if (length > tSize - 1) length = tSize - 1;
  size_t n = 0;
  while (n < length && text[n] != '\0') ++n;
  std::memcpy(field, text, n);
}

}  // namespace

cTqGigEBusManager::cTqGigEBusManager(pTqBusManagerObserver* observer) : pTqBusManager(observer) {
  TQ_TRACE("cTqGigEBusManager::cTqGigEBusManager");
  gigeTransport = new (std::nothrow) cTqGigETransport(this);
  transport = gigeTransport;
  if (status != StatusOk) return;
  if (seekDone.status != StatusOk) {
    status = seekDone.status;
  } else if (gigeTransport == nullptr) {
    status = StatusNoResources;
  } else {
    status = gigeTransport->status;
  }
}

cTqGigEBusManager::~cTqGigEBusManager() {
  TQ_TRACE("cTqGigEBusManager::~cTqGigEBusManager");
  // The transport's threads report to this object: they end first.
  delete gigeTransport;
  gigeTransport = nullptr;
  transport = nullptr;
}

StatusCode cTqGigEBusManager::InstantiateCamera(uint32_t uniqueId, cTqGigEGenicam*& camera) {
  TQ_TRACE("cTqGigEBusManager::InstantiateCamera");
  if (!IsCameraPresent(uniqueId)) return StatusNoDevice;
  if (StatusCode held = CheckUnheld(uniqueId); held != StatusOk) return held;
  // The session is made without the map lock: its controller thread reports
  // through that lock. The transport hands out one claimed session per
  // device, so a second instantiation of the same device fails there
  // (StatusAlreadyActive).
  pTqSession* session = nullptr;
  if (StatusCode made = transport->InstantiateSession(uniqueId, session, true); made != StatusOk)
    return made;
  auto* made = new (std::nothrow) cTqGigEGenicam(static_cast<cTqGigESession*>(session));
  StatusCode result = made == nullptr ? StatusNoResources : made->status;
  if (result == StatusOk) result = Keep(uniqueId, made, nullptr);
  if (result != StatusOk) {
    // The session goes first: the camera is its observer until then.
    transport->DiscardSession(uniqueId);
    delete made;
    return result;
  }
  camera = made;
  return StatusOk;
}

StatusCode cTqGigEBusManager::CheckUnheld(uint32_t uniqueId) {
  cTqAutoLock lock(cameras);
  const uDeviceEntry* record = cameras.Find(uniqueId);
  if (record != nullptr && (record->camera != nullptr || record->loader != nullptr))
    return StatusAlreadyActive;
  return StatusOk;
}

StatusCode cTqGigEBusManager::Keep(uint32_t uniqueId, cTqGigEGenicam* camera,
                                   cTqGigELoader* loader) {
  cTqAutoLock lock(cameras);
  try {
    uDeviceEntry& record = cameras[uniqueId];
    if (record.camera != nullptr || record.loader != nullptr) return StatusAlreadyActive;
    record.camera = camera;
    record.loader = loader;
    return StatusOk;
  } catch (StatusCode failed) {
    return failed;
  }
}

StatusCode cTqGigEBusManager::Seek(uint32_t address, uint32_t& uniqueId) {
  seekDone.Reset();
  seekAddress.store(address, std::memory_order_release);
  gigeTransport->SeekSession(address, true);
  uint32_t found = 0;
  const StatusCode waited = seekDone.WaitFor(seekWait, &found);
  gigeTransport->SeekSession(address, false);
  seekAddress.store(0, std::memory_order_release);
  if (waited != StatusOk) return StatusTimeout;
  uniqueId = found;
  return StatusOk;
}

StatusCode cTqGigEBusManager::InstantiateCameraByAddress(uint32_t address,
                                                         cTqGigEGenicam*& camera) {
  TQ_TRACE("cTqGigEBusManager::InstantiateCameraByAddress");
  uint32_t uniqueId = 0;
  if (gigeTransport->FindSessionByAddress(address, uniqueId) &&
      transport->IsSessionReachable(uniqueId))
    return InstantiateCamera(uniqueId, camera);
  if (Seek(address, uniqueId) != StatusOk) return StatusNoDevice;
  return InstantiateCamera(uniqueId, camera);
}

StatusCode cTqGigEBusManager::DiscardCamera(uint32_t uniqueId) {
  TQ_TRACE("cTqGigEBusManager::DiscardCamera");
  // Runs at the caller's priority: the library's threads all share the
  // system's normal scheduling, so there is nothing to raise for the close.
  cTqGigEGenicam* camera = nullptr;
  {
    cTqAutoLock lock(cameras);
    uDeviceEntry* record = cameras.Find(uniqueId);
    if (record == nullptr || record->camera == nullptr) return StatusNoDevice;
    camera = record->camera;
    record->camera = nullptr;
  }
  // The camera is closed and its session destroyed without the map lock:
  // the session's controller thread reports a lost link through the map
  // lock, and closing and destroying wait for that thread. Nobody else can
  // reach the object any more; a new claim of the device fails
  // (StatusAlreadyActive) until the old session is gone.
  {
    cTqAutoLock cameraLock(*camera);
    if (camera->IsOpen()) camera->Close();
  }
  // The session goes first: the camera is its observer until then.
  transport->DiscardSession(uniqueId);
  delete camera;
  return StatusOk;
}

StatusCode cTqGigEBusManager::SeekCamera(uint32_t address, uint32_t& uniqueId) {
  TQ_TRACE("cTqGigEBusManager::SeekCamera");
  uint32_t found = 0;
  if (gigeTransport->FindSessionByAddress(address, found) && transport->IsSessionPossible(found) &&
      transport->IsSessionReachable(found)) {
    uniqueId = found;
    return StatusOk;
  }
  return Seek(address, uniqueId);
}

StatusCode cTqGigEBusManager::InstantiateLoader(uint32_t uniqueId, cTqGigELoader*& loader) {
  TQ_TRACE("cTqGigEBusManager::InstantiateLoader");
  // A loader scan in progress on the same session finishes first: a loader
  // session serves one requester at a time.
  cTqAutoLock scanLock(loaderLock);
  if (!IsLoaderPresent(uniqueId)) return StatusNoDevice;
  if (StatusCode held = CheckUnheld(uniqueId); held != StatusOk) return held;
  pTqUpload* upload = nullptr;
  if (StatusCode made = transport->InstantiateUpload(uniqueId, upload, true); made != StatusOk)
    return made;
  auto* made = new (std::nothrow) cTqGigELoader(*upload, uniqueId);
  StatusCode result = made == nullptr ? StatusNoResources : made->status;
  if (result == StatusOk) result = Keep(uniqueId, nullptr, made);
  if (result != StatusOk) {
    // The loader object stops watching its session when deleted: it goes
    // before the session does.
    delete made;
    transport->DiscardUpload(uniqueId);
    return result;
  }
  loader = made;
  return StatusOk;
}

StatusCode cTqGigEBusManager::DiscardLoader(uint32_t uniqueId) {
  TQ_TRACE("cTqGigEBusManager::DiscardLoader");
  cTqGigELoader* loader = nullptr;
  {
    cTqAutoLock lock(cameras);
    uDeviceEntry* record = cameras.Find(uniqueId);
    if (record == nullptr || record->loader == nullptr) return StatusNoDevice;
    loader = record->loader;
    record->loader = nullptr;
  }
  // Without the map lock, as for cameras. The loader object unsets itself as
  // its session's observer when it is deleted, so it goes while the session
  // still exists.
  delete loader;
  transport->DiscardUpload(uniqueId);
  return StatusOk;
}

StatusCode cTqGigEBusManager::ScanCamera(uint32_t uniqueId, uDeviceEntry& record) {
  TQ_TRACE("cTqGigEBusManager::ScanCamera");
  pTqSession* made = nullptr;
  // A session of the scan's own, never the one a camera object holds.
  if (StatusCode result = transport->InstantiateSession(uniqueId, made, false); result != StatusOk)
    return result;
  std::unique_ptr<pTqSession> session(made);
  uDiscoveryData discovery{};
  StatusCode result;
  if (session->HasAddress() && gigeTransport->GetDiscoveryData(uniqueId, discovery) == StatusOk) {
    result = FullScan(uniqueId, *session, discovery, record);
  } else {
    result = DiscoveryScan(uniqueId, *session, record);
  }
  if (result != StatusOk) {
    // Not described: left out of the lists, scanned again on the next query.
    record.valid = 0;
    record.uniqueId = 0;
  }
  return result;
}

StatusCode cTqGigEBusManager::FullScan(uint32_t uniqueId, pTqSession& session,
                                       const uDiscoveryData& discovery, uDeviceEntry& record) {
  StatusCode result = session.Open(pTqSession::OpenMonitor);
  if (result != StatusOk) return result;

  uint32_t config[64] = {};
  result = session.ReadMemory(configAddress, config, sizeof config);
  uint32_t privilege = 0;
  if (result == StatusOk) result = session.ReadRegister(BootstrapRegister::Privilege, privilege);
  if (result != StatusOk) {
    session.Close();
    return result;
  }
  for (uint32_t& word : config) TqReorder(word);
  std::memcpy(record.config, config, sizeof config);
  record.configRead = 1;
  record.permittedAccess = AccessForPrivilege(privilege);
  if (config[wordConfigVersion] != 1 && config[wordVariantNumber] != 0) {
    record.partNumber = config[wordVariantNumber];
    record.partVersion = config[wordVariantVersion];
  } else {
    record.partNumber = config[wordPartNumber];
    record.partVersion = config[wordPartVersion];
  }
  record.valid = 1;
  record.uniqueId = uniqueId;
  record.interfaceType = TQ_INTERFACE_GIGE;
  record.interfaceIndex = session.GetInterfaceIndex();
  PutText(record.serialString, discovery.serialNumber, sizeof discovery.serialNumber);

  // The texts below are best effort: a register that cannot be read leaves
  // its text empty.
  char userName[16] = {};
  char model[16] = {};
  if (session.ReadMemory(BootstrapRegister::UserDefinedName, userName, sizeof userName) != StatusOk)
    std::memset(userName, 0, sizeof userName);
  if (session.ReadMemory(BootstrapRegister::ModelName, model, sizeof model) != StatusOk)
    std::memset(model, 0, sizeof model);
  // The model register's text is cut at its first blank.
  char modelText[sizeof model + 1] = {};
  TextBeforeBlank(model, sizeof model, modelText, sizeof modelText);
  const char* info = discovery.manufacturerInfo;
  DisplayNameText(userName, sizeof userName, info, sizeof discovery.manufacturerInfo, modelText,
                  record.displayName, sizeof record.displayName);
  ModelAndPartText(info, sizeof discovery.manufacturerInfo, modelText, config[wordPartClass],
                   record.partNumber, record.partVersion, record.modelName,
                   sizeof record.modelName, record.partString, sizeof record.partString);
  char version[32] = {};
  if (session.ReadMemory(BootstrapRegister::DeviceVersion, version, sizeof version) != StatusOk)
    std::memset(version, 0, sizeof version);
  PutText(record.deviceVersion, version, sizeof version);
  session.Close();
  return StatusOk;
}

StatusCode cTqGigEBusManager::DiscoveryScan(uint32_t uniqueId, pTqSession& session,
                                            uDeviceEntry& record) {
  uDiscoveryData discovery{};
  if (StatusCode result = gigeTransport->GetDiscoveryData(uniqueId, discovery); result != StatusOk)
    return result;
  record.valid = 1;
  record.uniqueId = uniqueId;
  record.interfaceType = TQ_INTERFACE_GIGE;
  record.permittedAccess = TQ_ACCESS_MONITOR;
  record.interfaceIndex = session.GetInterfaceIndex();
  PutText(record.serialString, discovery.serialNumber, sizeof discovery.serialNumber);
  // The serial text fills the configuration block only while the record has
  // none read from the device: a block once read stays the device's own.
  uint32_t partClass = record.config[wordPartClass];
  uint32_t serialNumber = record.config[wordSerialNumber];
  ParseSerialText(discovery.serialNumber, sizeof discovery.serialNumber, partClass,
                  record.partNumber, record.partVersion, serialNumber);
  if (record.configRead == 0) {
    record.config[wordPartClass] = partClass;
    record.config[wordSerialNumber] = serialNumber;
  }

  char modelText[DiscoveryModelTextSize] = {};
  DiscoveryModelText(discovery, modelText, sizeof modelText);
  const char* info = discovery.manufacturerInfo;
  // A device known from its discovery data alone is named by its user name,
  // else its model name: the maker text (length 0 here) is left out of this
  // choice, though it gives the model and part below.
  DisplayNameText(discovery.userDefinedName, sizeof discovery.userDefinedName, info, 0,
                  modelText, record.displayName, sizeof record.displayName);
  ModelAndPartText(info, sizeof discovery.manufacturerInfo, modelText, partClass,
                   record.partNumber, record.partVersion, record.modelName,
                   sizeof record.modelName, record.partString, sizeof record.partString);
  return StatusOk;
}

StatusCode cTqGigEBusManager::ScanLoader(uint32_t uniqueId, uDeviceEntry& record) {
  TQ_TRACE("cTqGigEBusManager::ScanLoader");
  cTqAutoLock scanLock(loaderLock);
  // Only a loader session the device already has (one its capture opened):
  // a session made here would never be opened, and would take the device
  // out of discovery's watch. It is pinned while the configuration is read:
  // a device that goes silent meanwhile reports the lost link before the
  // read returns, and the session must not go to the cleaner under the read.
  cTqGigEUpload* upload = nullptr;
  if (StatusCode result = gigeTransport->BorrowUpload(uniqueId, upload); result != StatusOk)
    return result;
  uint32_t config[64] = {};
  const StatusCode read = upload->GetConfig(config, sizeof config);
  gigeTransport->ReturnUpload(uniqueId, upload);
  if (read != StatusOk) return read;
  std::memcpy(record.config, config, sizeof config);
  record.configRead = 1;
  record.valid = 1;
  record.uniqueId = uniqueId;
  record.partNumber = config[wordPartNumber];
  record.partVersion = config[wordPartVersion];
  std::memset(record.displayName, 0, sizeof record.displayName);
  std::memset(record.modelName, 0, sizeof record.modelName);
  record.interfaceType = TQ_INTERFACE_GIGE;
  SerialText(config[wordPartClass], config[wordPartNumber], config[wordPartVersion],
             config[wordSerialNumber], record.serialString, sizeof record.serialString);
  return StatusOk;
}

StatusCode cTqGigEBusManager::SetBootCapture(bool on) {
  TQ_TRACE("cTqGigEBusManager::SetBootCapture");
  return gigeTransport->SetBootCapture(on);
}

StatusCode cTqGigEBusManager::ForceAddress(const char* macText, uint32_t address, uint32_t mask,
                                           uint32_t gateway) {
  TQ_TRACE("cTqGigEBusManager::ForceAddress");
  return gigeTransport->ForceAddress(macText, address, mask, gateway);
}

void cTqGigEBusManager::HandleTransportEvent(uint32_t event, uint32_t uniqueId,
                                             uintptr_t argument) {
  TQ_TRACE("cTqGigEBusManager::HandleTransportEvent");
  pTqBusManager::HandleTransportEvent(event, uniqueId, argument);
  const uint32_t sought = seekAddress.load(std::memory_order_acquire);
  if (event == TqTransportEvent::EventSessionAnswered && sought != 0 &&
      uint32_t(argument) == sought)
    seekDone.Signal(uniqueId);
}
