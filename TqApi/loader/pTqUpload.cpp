// pTqUpload: the observer plumbing shared by every loader session, and the
// answer of a session that does not offer a loader operation.
#include "TqApi/loader/pTqUpload.h"

#include "TqApi/api/cTqTraceScope.h"

// The session's status takes the observer lock's status, so a lock that could not be made shows up
// as a failed session.
pTqUpload::pTqUpload() {
  TQ_TRACE("pTqUpload::pTqUpload");
  status = observerLock.status;
}

pTqUpload::~pTqUpload() {
  TQ_TRACE("pTqUpload::~pTqUpload");
}

// Each default operation ignores its arguments and answers StatusNotSupported; a bus-specific
// session overrides the ones it offers.
StatusCode pTqUpload::GetConfig(void*, uint32_t) {
  TQ_TRACE("pTqUpload::GetConfig");
  return StatusNotSupported;
}

StatusCode pTqUpload::SetConfig(const void*, uint32_t) {
  TQ_TRACE("pTqUpload::SetConfig");
  return StatusNotSupported;
}

StatusCode pTqUpload::GetInfo(void*, uint32_t) {
  TQ_TRACE("pTqUpload::GetInfo");
  return StatusNotSupported;
}

StatusCode pTqUpload::EraseUc(uint32_t) {
  TQ_TRACE("pTqUpload::EraseUc");
  return StatusNotSupported;
}

StatusCode pTqUpload::EraseFpga(uint32_t) {
  TQ_TRACE("pTqUpload::EraseFpga");
  return StatusNotSupported;
}

StatusCode pTqUpload::WriteUc(const uint8_t*, uint32_t, const uint32_t*, int32_t*) {
  TQ_TRACE("pTqUpload::WriteUc");
  return StatusNotSupported;
}

StatusCode pTqUpload::VerifyUc(const uint8_t*, uint32_t, const uint32_t*, int32_t*) {
  TQ_TRACE("pTqUpload::VerifyUc");
  return StatusNotSupported;
}

StatusCode pTqUpload::WriteFpga(const uint8_t*, uint32_t, const uint32_t*, int32_t*) {
  TQ_TRACE("pTqUpload::WriteFpga");
  return StatusNotSupported;
}

StatusCode pTqUpload::VerifyFpga(const uint8_t*, uint32_t, const uint32_t*, int32_t*) {
  TQ_TRACE("pTqUpload::VerifyFpga");
  return StatusNotSupported;
}

StatusCode pTqUpload::CreateRestorePoint(uint32_t*, uint32_t*) {
  TQ_TRACE("pTqUpload::CreateRestorePoint");
  return StatusNotSupported;
}

StatusCode pTqUpload::RestorePoint(uint32_t*, uint32_t*) {
  TQ_TRACE("pTqUpload::RestorePoint");
  return StatusNotSupported;
}

StatusCode pTqUpload::IsFlashLocked(void*, uint32_t) {
  TQ_TRACE("pTqUpload::IsFlashLocked");
  return StatusNotSupported;
}

void pTqUpload::SetObserver(pTqUploadObserver* newObserver) {
  TQ_TRACE("pTqUpload::SetObserver");
  // This is the same lock NotifyObserver holds, so replacing the observer also waits for a report
  // in progress to the old one.
  cTqAutoLock hold(observerLock);
  observer = newObserver;
}

void pTqUpload::UnsetObserver() {
  TQ_TRACE("pTqUpload::UnsetObserver");
  // Waits for a report in progress: the observer may be destroyed next.
  cTqAutoLock hold(observerLock);
  observer = nullptr;
}

void pTqUpload::NotifyObserver(uint32_t event) {
  TQ_TRACE("pTqUpload::NotifyObserver");
  // The observer's call runs with observerLock held for its whole length; with no observer set,
  // the event is dropped.
  cTqAutoLock hold(observerLock);
  if (observer != nullptr) observer->HandleUploadEvent(event);
}
