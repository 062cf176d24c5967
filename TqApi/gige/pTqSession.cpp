// pTqSession: the observer link shared by every kind of session.
#include "TqApi/gige/pTqSession.h"

#include "TqApi/api/cTqTraceScope.h"

// Stores the observer atomically: SetObserver and UnsetObserver publish it with release, and
// NotifyObserver reads it with acquire.
pTqSession::pTqSession() = default;

pTqSession::~pTqSession() = default;

void pTqSession::SetObserver(pTqSessionObserver* o) {
  TQ_TRACE("pTqSession::SetObserver");
  observer.store(o, std::memory_order_release);
}

void pTqSession::UnsetObserver() {
  TQ_TRACE("pTqSession::UnsetObserver");
  observer.store(nullptr, std::memory_order_release);
}

void pTqSession::NotifyObserver(uint32_t kind) {
  TQ_TRACE("pTqSession::NotifyObserver");
  // The pointer is loaded once, so an unset racing this call cannot null it between the test and
  // the call.
  pTqSessionObserver* o = observer.load(std::memory_order_acquire);
  if (o != nullptr) o->HandleSessionEvent(kind);
}
