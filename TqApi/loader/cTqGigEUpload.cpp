// cTqGigEUpload: requests run on the caller's thread and wait for the
// session's controller; link reports arrive on the controller's thread and
// only flip `linked` and tell the observers.
#include "TqApi/loader/cTqGigEUpload.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <new>

#include "TqApi/api/cTqTraceScope.h"
#include "TqApi/gige/TqBootstrapRegisters.h"
#include "TqApi/gige/TqByteOrder.h"
#include "TqApi/gige/TqGvcpStatus.h"
#include "TqApi/loader/TqLoaderCodes.h"
#include "TqApi/runtime/TqSleep.h"

namespace {

// Turns the 32-bit word `index` of a record around in place. Records are
// the caller's bytes, so no alignment is assumed.
void ReorderWord(uint8_t* record, uint32_t index) {
  uint32_t word;
  std::memcpy(&word, record + 4 * index, sizeof word);
  word = TqSwapNet32(word);
  std::memcpy(record + 4 * index, &word, sizeof word);
}

// The cancel and progress cells are shared with the caller's other threads
// without a lock. The library only reads the cancel cell; atomic_ref wants a
// mutable object, but a load does not write.
bool CancelRequested(const uint32_t* cancel) {
  if (cancel == nullptr) return false;
  return std::atomic_ref<uint32_t>(*const_cast<uint32_t*>(cancel))
             .load(std::memory_order_acquire) != 0;
}

void PublishProgress(int32_t* progress, int32_t percent) {
  if (progress != nullptr)
    std::atomic_ref<int32_t>(*progress).store(percent, std::memory_order_release);
}

// The end of a poll's patience, on the monotonic clock.
class cTqDeadline {
 public:
  explicit cTqDeadline(uint32_t ms)
      : end(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms)) {}
  bool Passed() const { return std::chrono::steady_clock::now() >= end; }
  // `interval`, or less when the deadline comes first (at least 1 ms).
  uint32_t Pause(uint32_t interval) const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end - std::chrono::steady_clock::now())
                          .count();
    if (left <= 1) return 1;
    return left < interval ? uint32_t(left) : interval;
  }

 private:
  std::chrono::steady_clock::time_point end;
};

}  // namespace

std::atomic<uint32_t> cTqGigEUpload::busyLimit{LoaderBusyLimit};

void cTqGigEUpload::SetBusyLimit(uint32_t ms) {
  busyLimit.store(ms, std::memory_order_relaxed);
}

uint32_t cTqGigEUpload::GetBusyLimit() {
  return busyLimit.load(std::memory_order_relaxed);
}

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
  // A loader whose announcement lacked flag 0x10 expects its own
  // acknowledge-required flag.
  const cTqGigEController::Mode mode =
      announceFlag ? cTqGigEController::Mode::LoaderOwnAckFlag : cTqGigEController::Mode::Loader;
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

cTqGigEController::Mode cTqGigEUpload::GetMode() const {
  return controller != nullptr ? controller->GetMode() : cTqGigEController::Mode::Loader;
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
    StatusCode r = ReadRegister(BootstrapRegister::Privilege, privilege);
    if (r != StatusOk) return Fail(r);
    if (privilege != PrivilegeValue::Control) {
      // Until the loader takes over, the firmware still counts the time
      // since our last command against its own heartbeat time-out.
      uint32_t timeout = 0;
      r = ReadRegister(BootstrapRegister::HeartbeatTimeout, timeout);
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
  cTqAutoLock one(requestLock);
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
  cTqAutoLock one(requestLock);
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
  cTqAutoLock one(requestLock);
  const StatusCode r = controller->RequestAction(code, data, size, nullptr, 0, &event);
  if (r != StatusOk) return r;
  return GvcpStatusToStatus(event.GetValue());
}

StatusCode cTqGigEUpload::StatusRequest(uint32_t code, void* buffer, uint32_t size) {
  TQ_TRACE("cTqGigEUpload::StatusRequest");
  if (controller == nullptr) return StatusState;
  if (size != 0 && buffer == nullptr) return StatusArgument;
  cTqAutoLock one(requestLock);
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

StatusCode cTqGigEUpload::QueryState(uint32_t& word) {
  uint32_t wire = 0;
  const StatusCode r = StatusRequest(LoaderQueryState, &wire, LoaderStateWordSize);
  if (r == StatusOk) word = TqSwapNet32(wire);
  return r;
}

StatusCode cTqGigEUpload::GetConfig(void* buffer, uint32_t size) {
  TQ_TRACE("cTqGigEUpload::GetConfig");
  if (size != LoaderConfigSize || buffer == nullptr) return StatusArgument;
  const StatusCode r = StatusRequest(LoaderQueryConfig, buffer, size);
  if (r != StatusOk) return r;
  for (uint32_t i = 0; i < LoaderConfigSize / 4; ++i) ReorderWord(static_cast<uint8_t*>(buffer), i);
  return StatusOk;
}

StatusCode cTqGigEUpload::SetConfig(const void* buffer, uint32_t size) {
  TQ_TRACE("cTqGigEUpload::SetConfig");
  if (size != LoaderConfigSize || buffer == nullptr) return StatusArgument;
  // The caller's record stays in host order: the wire copy is our own.
  uint8_t wire[LoaderConfigSize];
  std::memcpy(wire, buffer, sizeof wire);
  for (uint32_t i = 0; i < LoaderConfigSize / 4; ++i) ReorderWord(wire, i);
  return ActionRequest(LoaderActionSetConfig, wire, sizeof wire);
}

StatusCode cTqGigEUpload::GetInfo(void* buffer, uint32_t size) {
  TQ_TRACE("cTqGigEUpload::GetInfo");
  if (size != LoaderInfoSize || buffer == nullptr) return StatusArgument;
  const StatusCode r = StatusRequest(LoaderQueryInfo, buffer, size);
  if (r != StatusOk) return r;
  // The text areas between the numbers are copied as received.
  for (uint32_t index : LoaderInfoNumberWords) ReorderWord(static_cast<uint8_t*>(buffer), index);
  return StatusOk;
}

StatusCode cTqGigEUpload::IsFlashLocked(void* buffer, uint32_t size) {
  TQ_TRACE("cTqGigEUpload::IsFlashLocked");
  if (size != LoaderFlashLockSize || buffer == nullptr) return StatusArgument;
  const StatusCode r = StatusRequest(LoaderQueryFlashLock, buffer, size);
  if (r != StatusOk) return r;
  ReorderWord(static_cast<uint8_t*>(buffer), 0);
  return StatusOk;
}

StatusCode cTqGigEUpload::EraseUc(uint32_t bytes) {
  TQ_TRACE("cTqGigEUpload::EraseUc");
  return Erase(bytes, 0);
}

StatusCode cTqGigEUpload::EraseFpga(uint32_t bytes) {
  TQ_TRACE("cTqGigEUpload::EraseFpga");
  return Erase(0, bytes);
}

StatusCode cTqGigEUpload::Erase(uint32_t ucBytes, uint32_t fpgaBytes) {
  TQ_TRACE("cTqGigEUpload::Erase");
  uint8_t data[LoaderEraseDataSize];
  TqStoreBig32(data, ucBytes);
  TqStoreBig32(data + 4, fpgaBytes);
  StatusCode r = ActionRequest(LoaderActionErase, data, sizeof data);
  if (r != StatusOk) return r;
  // Each query is bounded by the controller's retries (a loader that stops
  // answering ends the erase with StatusNoContact); one that answers busy for
  // ever is bounded by the busy limit, since the caller holds the loader lock
  // and a close or an un-initialisation waits behind it.
  const cTqDeadline deadline(GetBusyLimit());
  // Some loaders acknowledge the erase before they mark themselves busy, so
  // an idle answer before any busy one may come from before the erase began:
  // it counts only once the settle time has passed since the acknowledge.
  // With nothing to erase no loader turns busy, and nothing is waited for.
  const cTqDeadline settled((ucBytes != 0 || fpgaBytes != 0) ? LoaderEraseSettle : 0);
  bool seenBusy = false;
  for (;;) {
    uint32_t word = 0;
    r = QueryState(word);
    if (r != StatusOk) return r;
    // The state is the low half: a busy word may carry a detail above it.
    if (LoaderState(word) == LoaderStateBusy) {
      seenBusy = true;
    } else if (seenBusy || settled.Passed()) {
      return StatusOk;
    }
    if (deadline.Passed()) return StatusTimeout;
    TqSleep(seenBusy ? deadline.Pause(LoaderPollInterval)
                     : settled.Pause(LoaderPollInterval));
  }
}

StatusCode cTqGigEUpload::WriteUc(const uint8_t* data, uint32_t size, const uint32_t* cancel,
                                  int32_t* progress) {
  TQ_TRACE("cTqGigEUpload::WriteUc");
  return Transfer(LoaderActionWriteUcChunk, LoaderActionEndUcWrite, data, size, cancel, progress);
}

StatusCode cTqGigEUpload::VerifyUc(const uint8_t* data, uint32_t size, const uint32_t* cancel,
                                   int32_t* progress) {
  TQ_TRACE("cTqGigEUpload::VerifyUc");
  return Transfer(LoaderActionVerifyUcChunk, 0, data, size, cancel, progress);
}

StatusCode cTqGigEUpload::WriteFpga(const uint8_t* data, uint32_t size, const uint32_t* cancel,
                                    int32_t* progress) {
  TQ_TRACE("cTqGigEUpload::WriteFpga");
  return Transfer(LoaderActionWriteFpgaChunk, LoaderActionEndFpgaWrite, data, size, cancel,
                  progress);
}

StatusCode cTqGigEUpload::VerifyFpga(const uint8_t* data, uint32_t size, const uint32_t* cancel,
                                     int32_t* progress) {
  TQ_TRACE("cTqGigEUpload::VerifyFpga");
  return Transfer(LoaderActionVerifyFpgaChunk, 0, data, size, cancel, progress);
}

StatusCode cTqGigEUpload::Transfer(uint32_t chunkAction, uint32_t endAction, const uint8_t* data,
                                   uint32_t size, const uint32_t* cancel, int32_t* progress) {
  TQ_TRACE("cTqGigEUpload::Transfer");
  if (size != 0 && data == nullptr) return StatusArgument;
  StatusCode r = ActionRequest(LoaderActionBeginTransfer, nullptr, 0);
  if (r != StatusOk) return r;

  const uint64_t count = (uint64_t{size} + LoaderChunkSize - 1) / LoaderChunkSize;
  uint64_t sent = 0;
  bool cancelled = false;
  for (uint64_t i = 0; i < count && r == StatusOk; ++i) {
    if (CancelRequested(cancel)) {
      cancelled = true;
      break;
    }
    const uint32_t length = i == count - 1 ? static_cast<uint32_t>(size - sent) : LoaderChunkSize;
    r = ActionRequest(chunkAction, data + sent, length);
    sent += length;
    // The share of chunks done before this one: never 100, and 0 for a
    // single chunk. Written whether or not the chunk was taken.
    PublishProgress(progress, static_cast<int32_t>(static_cast<double>(i) /
                                                   static_cast<double>(count) * 100.0));
  }

  // A write always ends, so the loader closes the area even after a refused
  // chunk or a cancel.
  StatusCode ended = StatusOk;
  if (endAction != 0) ended = ActionRequest(endAction, nullptr, 0);
  if (r != StatusOk) return r;
  // Stopped before its last chunk: the image did not fully move, which must
  // not read as success.
  if (cancelled) return StatusAborted;
  return ended;
}

StatusCode cTqGigEUpload::CreateRestorePoint(uint32_t* state, uint32_t* detail) {
  TQ_TRACE("cTqGigEUpload::CreateRestorePoint");
  return RestoreRun(LoaderActionCreateRestorePoint, state, detail);
}

StatusCode cTqGigEUpload::RestorePoint(uint32_t* state, uint32_t* detail) {
  TQ_TRACE("cTqGigEUpload::RestorePoint");
  return RestoreRun(LoaderActionRestorePoint, state, detail);
}

StatusCode cTqGigEUpload::RestoreRun(uint32_t action, uint32_t* state, uint32_t* detail) {
  TQ_TRACE("cTqGigEUpload::RestoreRun");
  if (state == nullptr || detail == nullptr) return StatusArgument;
  *state = 0;
  StatusCode r = ActionRequest(action, nullptr, 0);
  if (r != StatusOk) return r;
  // Bounded as the erase's poll is, whatever state the loader keeps
  // reporting instead of "finished".
  const cTqDeadline deadline(GetBusyLimit());
  for (;;) {
    uint32_t word = 0;
    r = QueryState(word);
    if (r != StatusOk) return r;
    *detail = LoaderDetail(word);
    if (LoaderState(word) == LoaderStateFinished) break;
    if (deadline.Passed()) return StatusTimeout;
    TqSleep(deadline.Pause(LoaderPollInterval));
  }
  *state = LoaderStateFinished;
  return *detail > LoaderRestoreDetailLimit ? StatusDevice : StatusOk;
}
