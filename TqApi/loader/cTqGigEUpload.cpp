// cTqGigEUpload: requests run on the caller's thread and wait for the
// session's controller; link reports arrive on the controller's thread and
// only flip `linked` and tell the observers.
#include "TqApi/loader/cTqGigEUpload.h"

#include <new>
#include "TqApi/runtime/TqSleep.h"

#include "TqApi/api/cTqTraceScope.h"
#include "TqApi/gige/TqByteOrder.h"
#include "TqApi/gige/TqGvcpStatus.h"
#include "TqApi/loader/TqLoaderCodes.h"

cTqGigEUpload::cTqGigEUpload(const uMacAddress& device, pTqGigEUploadObserver* uploadObserver,
                             bool announceFlag)
    : skipRegisterReads(true), deviceMac(device), uploadObserver(uploadObserver) {
  TQ_TRACE("cTqGigEUpload::cTqGigEUpload");
  Construct(nullptr, uMacAddress{}, announceFlag);
}

cTqGigEUpload::cTqGigEUpload(const uSocketAddress& destination, const uMacAddress& adapter,
                             const uMacAddress& device, pTqGigEUploadObserver* uploadObserver,
                             bool announceFlag)
    : skipRegisterReads(false), deviceMac(device), uploadObserver(uploadObserver) {
  TQ_TRACE("cTqGigEUpload::cTqGigEUpload");
  Construct(&destination, adapter, announceFlag);
}

void cTqGigEUpload::Construct(const uSocketAddress* destination, const uMacAddress& adapter,
                              bool announceFlag) {
  open = false;
  accessFlags = 0;
  if (status != StatusOk) return;
  if (event.status != StatusOk) {
    status = event.status;
    return;
  }
  // A loader whose announcement lacked flag 0x10 wants its acknowledge
  // requests flagged 0x80.
  const int mode =
      announceFlag ? cTqGigEController::ModeLoaderFlag80 : cTqGigEController::ModeLoader;
  controller = destination != nullptr
                   ? new (std::nothrow)
                         cTqGigEController(mode, destination, deviceMac, adapter, this)
                   : new (std::nothrow) cTqGigEController(mode, deviceMac, this);
  if (controller == nullptr) {
    status = StatusNoResources;
    return;
  }
  status = controller->status;
  if (status == StatusOk) status = controller->Start();
}

cTqGigEUpload::~cTqGigEUpload() {
  TQ_TRACE("cTqGigEUpload::~cTqGigEUpload");
  if (controller == nullptr) return;
  // First of all: the controller's thread may still be reporting to this
  // object; nothing of it may go before that thread has ended.
  controller->Stop();
  controller->WaitFor(0);
  delete controller;
  controller = nullptr;
}

int cTqGigEUpload::GetMode() const {
  return controller != nullptr ? controller->GetMode() : cTqGigEController::ModeLoader;
}

uint16_t cTqGigEUpload::GetLocalPort() const {
  return controller != nullptr ? controller->GetLocalPort() : 0;
}

StatusCode cTqGigEUpload::Fail(StatusCode failure) {
  open = false;
  linked = false;
  return failure;
}

StatusCode cTqGigEUpload::Open(uint32_t flags) {
  TQ_TRACE("cTqGigEUpload::Open");
  if (controller == nullptr) return StatusState;
  controller->Enable(true);
  if (controller->WaitStarted(startTimeout) != StatusOk) return StatusPlatformFailure;
  linked = true;

  if (!skipRegisterReads) {
    uint32_t privilege = 0;
    StatusCode r = ReadRegister(privilegeRegister, privilege);
    if (r != StatusOk) return Fail(r);
    if (privilege != privilegeControl) {
      // Until the loader takes over, the firmware still counts the time
      // since our last command against its own heartbeat time-out.
      uint32_t timeout = 0;
      r = ReadRegister(heartbeatTimeoutRegister, timeout);
      if (r != StatusOk) return Fail(r);
      controller->SetHeartbeatTimeout(timeout);
    }
  }

  const StatusCode r = ActionRequest(LoaderActionOpen, nullptr, 0);
  if (r != StatusOk) return Fail(r);

  controller->SetHeartbeatTimeout(openHeartbeatTimeout);
  controller->SetRetries(openRetries);
  open = true;
  accessFlags = flags;
  return StatusOk;
}

StatusCode cTqGigEUpload::Close() {
  TQ_TRACE("cTqGigEUpload::Close");
  if (controller == nullptr) return StatusState;
  StatusCode r = StatusOk;
  if (linked && accessFlags == 0) {
    // Nobody would see an acknowledge: the device restarts at once.
    static const uint8_t none = 0;
    r = controller->RequestAction(LoaderActionClose, &none, 0, nullptr, 0, nullptr);
    TqSleep(closePause);
  }
  controller->Enable(false);
  open = false;
  return r;
}

bool cTqGigEUpload::IsOpen() {
  TQ_TRACE("cTqGigEUpload::IsOpen");
  return open;
}

bool cTqGigEUpload::IsAlive() {
  TQ_TRACE("cTqGigEUpload::IsAlive");
  if (!linked) return false;
  uint32_t word = 0;
  return StatusRequest(LoaderQueryState, &word, LoaderStateWordSize) == StatusOk;
}

void cTqGigEUpload::HandleEvent(uint32_t uploadEvent) {
  TQ_TRACE("cTqGigEUpload::HandleEvent");
  NotifyObserver(uploadEvent);
}

StatusCode cTqGigEUpload::ReadRegister(uint32_t address, uint32_t& value) {
  TQ_TRACE("cTqGigEUpload::ReadRegister");
  if (!linked || controller == nullptr) return StatusNoContact;
  uint32_t wire = 0;
  uint8_t count = 1;
  StatusCode r = controller->RequestRegRead(&address, &wire, count, &event);
  if (r != StatusOk) return r;
  r = GvcpStatusToStatus(event.GetValue());
  if (r != StatusOk) return r;
  // An acknowledge without the value is no answer to a one-register read;
  // taking it as success would hand out a value the device never sent.
  if (count != 1) return StatusUnexpected;
  value = TqSwapNet32(wire);
  return StatusOk;
}

StatusCode cTqGigEUpload::WriteRegister(uint32_t address, uint32_t value) {
  TQ_TRACE("cTqGigEUpload::WriteRegister");
  if (!linked || controller == nullptr) return StatusNoContact;
  const uint32_t wire = TqSwapNet32(value);
  uint8_t count = 1;
  const StatusCode r = controller->RequestRegWrite(&address, &wire, count, &event);
  if (r != StatusOk) return r;
  return GvcpStatusToStatus(event.GetValue());
}

StatusCode cTqGigEUpload::ActionRequest(uint32_t code, const void* data, uint32_t size) {
  TQ_TRACE("cTqGigEUpload::ActionRequest");
  if (controller == nullptr) return StatusState;
  if (size != 0 && data == nullptr) return StatusArgument;
  // The controller copies the data with memcpy even when there is none,
  // which must not be handed a null pointer.
  static const uint8_t none = 0;
  if (size == 0) data = &none;
  const StatusCode r = controller->RequestAction(code, data, size, nullptr, 0, &event);
  if (r != StatusOk) return r;
  return GvcpStatusToStatus(event.GetValue());
}

StatusCode cTqGigEUpload::StatusRequest(uint32_t code, void* buffer, uint32_t size) {
  TQ_TRACE("cTqGigEUpload::StatusRequest");
  if (controller == nullptr) return StatusState;
  if (size != 0 && buffer == nullptr) return StatusArgument;
  const StatusCode r = controller->RequestStatus(code, buffer, size, &event);
  if (r != StatusOk) return r;
  return GvcpStatusToStatus(event.GetValue());
}

void cTqGigEUpload::HandleLinkChange(int lost) {
  TQ_TRACE("cTqGigEUpload::HandleLinkChange");
  if (lost != 0) {
    linked = false;
    if (uploadObserver != nullptr) uploadObserver->HandleUploadUnplugged(this);
    NotifyObserver(TqUploadEvent::Lost);
  } else {
    linked = true;
    if (uploadObserver != nullptr) uploadObserver->HandleUploadPlugged(this);
    NotifyObserver(TqUploadEvent::Back);
  }
}
