// pTqTransport: the defaults of a bus without boot loaders, and the helpers
// that pass events on.
#include "TqApi/gige/transport/pTqTransport.h"

#include "TqApi/api/cTqTraceScope.h"
#include "TqApi/gige/pTqSession.h"
#include "TqApi/loader/pTqUpload.h"

// pTqBase's own status is kept when it has already failed. Otherwise the session map's
// construction status becomes the transport's, so a map that could not be made shows up as a
// failed transport.
pTqTransport::pTqTransport(pTqTransportObserver* observer) : observer(observer) {
  TQ_TRACE("pTqTransport::pTqTransport");
  if (status == StatusOk) status = sessions.status;
}

pTqTransport::~pTqTransport() {
  TQ_TRACE("pTqTransport::~pTqTransport");
}

// These defaults are for a bus without boot loaders: nothing to count, so count is zero and the
// call answers StatusNotSupported.
StatusCode pTqTransport::CountAllPossibleUploads(uint32_t& count) {
  TQ_TRACE("pTqTransport::CountAllPossibleSessions");
  count = 0;
  return StatusNotSupported;
}

// Both outputs are zeroed so a caller that reads them after StatusNotSupported sees an empty list.
// The ids array is never written.
StatusCode pTqTransport::ListAllPossibleUploads(uint32_t*, uint32_t, uint32_t& listed,
                                                uint32_t& count, bool) {
  TQ_TRACE("pTqTransport::ListAllPossibleUploads");
  listed = 0;
  count = 0;
  return StatusNotSupported;
}

bool pTqTransport::HasUpload(uint32_t) {
  TQ_TRACE("pTqTransport::IsUploadKnown");
  return false;
}

bool pTqTransport::IsUploadPossible(uint32_t) {
  TQ_TRACE("pTqTransport::IsUploadPossible");
  return false;
}

StatusCode pTqTransport::InstantiateUpload(uint32_t, pTqUpload*& upload, bool) {
  TQ_TRACE("pTqTransport::InstantiateUpload");
  // The out-pointer is nulled so the caller is never left holding whatever it passed in.
  upload = nullptr;
  return StatusNotSupported;
}

StatusCode pTqTransport::DiscardUpload(uint32_t) {
  TQ_TRACE("pTqTransport::DiscardUpload");
  return StatusNotSupported;
}

void pTqTransport::NotifyObserver(uint32_t event, uint32_t id, uintptr_t argument) {
  TQ_TRACE("pTqTransport::NotifyObserver");
  // With no observer the event is dropped without a report.
  if (observer != nullptr) observer->HandleTransportEvent(event, id, argument);
}

void pTqTransport::NotifySession(pTqSession* session, uint32_t kind) {
  TQ_TRACE("pTqTransport::NotifySession");
  if (session == nullptr) return;
  // NotifyPlugged becomes HandleEvent(1) and NotifyUnplugged becomes HandleEvent(0). Any other
  // kind, for example 3, reaches the session not at all.
  if (kind == NotifyPlugged)
    session->HandleEvent(1);
  else if (kind == NotifyUnplugged)
    session->HandleEvent(0);
}

void pTqTransport::NotifyUpload(pTqUpload* upload, uint32_t kind) {
  TQ_TRACE("pTqTransport::NotifyUpload");
  if (upload == nullptr) return;
  // This is the same mapping as NotifySession, applied to a loader session.
  if (kind == NotifyPlugged)
    upload->HandleEvent(1);
  else if (kind == NotifyUnplugged)
    upload->HandleEvent(0);
}
