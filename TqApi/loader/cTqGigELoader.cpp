// cTqGigELoader: the open and close hooks of the GigE loader; it is the
// class that makes a whole object, so it is the one that starts and stops
// listening to the session.
#include "TqApi/loader/cTqGigELoader.h"

#include "TqApi/api/cTqTraceScope.h"

cTqGigELoader::cTqGigELoader(pTqUpload& session, uint32_t uniqueId) : pTqLoader(session, uniqueId) {
  TQ_TRACE("cTqGigELoader::cTqGigELoader");
  // Only now: a report that came in while a base part was being built would
  // reach a half-made object.
  Attach();
}

cTqGigELoader::~cTqGigELoader() {
  TQ_TRACE("cTqGigELoader::~cTqGigELoader");
  // First of all: the session's controller may be reporting to this object.
  Detach();
}

StatusCode cTqGigELoader::Opening(StatusCode result, uint32_t) {
  TQ_TRACE("cTqGigELoader::Opening");
  return result;
}

StatusCode cTqGigELoader::Closing() {
  TQ_TRACE("cTqGigELoader::Closing");
  return StatusOk;
}
