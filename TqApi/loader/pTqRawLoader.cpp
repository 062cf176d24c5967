// pTqRawLoader: every operation goes straight to the session; the lock guard
// only reports, it does not refuse.
#include "TqApi/loader/pTqRawLoader.h"

#include "TqApi/api/cTqTraceLog.h"
#include "TqApi/api/cTqTraceScope.h"

pTqRawLoader::pTqRawLoader(pTqUpload& session, uint32_t uniqueId)
    : session(session), uniqueId(uniqueId) {
  TQ_TRACE("pTqRawLoader::pTqRawLoader");
}

pTqRawLoader::~pTqRawLoader() {
  TQ_TRACE("pTqRawLoader::~pTqRawLoader");
  Detach();
}

// Registers only when construction succeeded and the object is not yet registered, so a second
// call does not register it twice.
void pTqRawLoader::Attach() {
  if (status != StatusOk || attached) return;
  session.SetObserver(this);
  attached = true;
}

// Does nothing when not attached, so each destructor in the chain may call it; UnsetObserver
// blocks until a report running on the controller's thread has returned.
void pTqRawLoader::Detach() {
  if (!attached) return;
  session.UnsetObserver();
  attached = false;
}

// IsLocked comes from cTqLocker; a missing lock is only written to the trace log, and the caller's
// operation still runs.
void pTqRawLoader::CheckLocked() const {
  if (!IsLocked()) TqReport("The loader must be locked!");
}

// When session.Open fails, Opening is not called. When it succeeds but Opening returns an error,
// the session is closed again and Opening's code is returned; the result of that Close is dropped.
StatusCode pTqRawLoader::Open(uint32_t accessFlags) {
  TQ_TRACE("pTqRawLoader::Open");
  CheckLocked();
  StatusCode r = session.Open(accessFlags);
  if (r != StatusOk) return r;
  r = Opening(StatusOk, accessFlags);
  if (r != StatusOk) session.Close();
  return r;
}

// Closing runs before the session closes; when it fails, its code is returned and the session
// stays open.
StatusCode pTqRawLoader::Close() {
  TQ_TRACE("pTqRawLoader::Close");
  CheckLocked();
  const StatusCode r = Closing();
  if (r != StatusOk) return r;
  return session.Close();
}

bool pTqRawLoader::IsOpen() {
  TQ_TRACE("pTqRawLoader::IsOpen");
  CheckLocked();
  return session.IsOpen();
}

pTqUpload& pTqRawLoader::GetSession() {
  TQ_TRACE("pTqRawLoader::GetSession");
  CheckLocked();
  return session;
}

StatusCode pTqRawLoader::GetInfo(void* buffer, uint32_t size) {
  TQ_TRACE("pTqRawLoader::GetInfo");
  CheckLocked();
  return session.GetInfo(buffer, size);
}

StatusCode pTqRawLoader::GetConfig(void* buffer, uint32_t size) {
  TQ_TRACE("pTqRawLoader::GetConfig");
  CheckLocked();
  return session.GetConfig(buffer, size);
}

StatusCode pTqRawLoader::SetConfig(const void* buffer, uint32_t size) {
  TQ_TRACE("pTqRawLoader::SetConfig");
  CheckLocked();
  return session.SetConfig(buffer, size);
}

StatusCode pTqRawLoader::EraseUc(uint32_t bytes) {
  TQ_TRACE("pTqRawLoader::EraseUc");
  CheckLocked();
  return session.EraseUc(bytes);
}

StatusCode pTqRawLoader::EraseFpga(uint32_t bytes) {
  TQ_TRACE("pTqRawLoader::EraseFpga");
  CheckLocked();
  return session.EraseFpga(bytes);
}

StatusCode pTqRawLoader::WriteUc(const uint8_t* data, uint32_t size, const uint32_t* cancel,
                                 int32_t* progress) {
  TQ_TRACE("pTqRawLoader::WriteUc");
  CheckLocked();
  return session.WriteUc(data, size, cancel, progress);
}

StatusCode pTqRawLoader::WriteFpga(const uint8_t* data, uint32_t size, const uint32_t* cancel,
                                   int32_t* progress) {
  TQ_TRACE("pTqRawLoader::WriteFpga");
  CheckLocked();
  return session.WriteFpga(data, size, cancel, progress);
}

StatusCode pTqRawLoader::VerifyUc(const uint8_t* data, uint32_t size, const uint32_t* cancel,
                                  int32_t* progress) {
  TQ_TRACE("pTqRawLoader::VerifyUc");
  CheckLocked();
  return session.VerifyUc(data, size, cancel, progress);
}

StatusCode pTqRawLoader::VerifyFpga(const uint8_t* data, uint32_t size, const uint32_t* cancel,
                                    int32_t* progress) {
  TQ_TRACE("pTqRawLoader::VerifyFpga");
  CheckLocked();
  return session.VerifyFpga(data, size, cancel, progress);
}

StatusCode pTqRawLoader::CreateRestorePoint(uint32_t* state, uint32_t* detail) {
  TQ_TRACE("pTqRawLoader::CreateRestorePoint");
  CheckLocked();
  return session.CreateRestorePoint(state, detail);
}

StatusCode pTqRawLoader::RestorePoint(uint32_t* state, uint32_t* detail) {
  TQ_TRACE("pTqRawLoader::RestorePoint");
  CheckLocked();
  return session.RestorePoint(state, detail);
}

StatusCode pTqRawLoader::IsFlashLocked(void* buffer, uint32_t size) {
  TQ_TRACE("pTqRawLoader::IsFlashLocked");
  CheckLocked();
  return session.IsFlashLocked(buffer, size);
}

// The default passes on the result it is given, and Open always calls it with StatusOk, so a plain
// loader opens exactly as its session does.
StatusCode pTqRawLoader::Opening(StatusCode result, uint32_t) {
  TQ_TRACE("pTqRawLoader::Opening");
  return result;
}

StatusCode pTqRawLoader::Closing() {
  TQ_TRACE("pTqRawLoader::Closing");
  return StatusOk;
}

// Does nothing at this level; pTqLoader keeps its plugged state in its overrides of these two.
void pTqRawLoader::Plugged() {
  TQ_TRACE("pTqRawLoader::Plugged");
}

void pTqRawLoader::Unplugged() {
  TQ_TRACE("pTqRawLoader::Unplugged");
}

// Asks the device through the session each time rather than reading any plugged state kept here.
bool pTqRawLoader::Ping() {
  TQ_TRACE("pTqRawLoader::Ping");
  CheckLocked();
  return session.IsAlive();
}

// Runs inside the session's NotifyObserver with its observer lock held, which is how Detach comes
// to wait for a report in progress.
void pTqRawLoader::HandleUploadEvent(uint32_t event) {
  TQ_TRACE("pTqRawLoader::HandleUploadEvent");
  if (event == TqUploadEvent::Back)
    Plugged();
  else if (event == TqUploadEvent::Lost)
    Unplugged();
}
