// The GigE loader device object: a pTqLoader on a GigE loader session
// (cTqGigEUpload), made by the bus manager when a loader is opened.
#pragma once

#include <cstdint>

#include "TqApi/loader/pTqLoader.h"

class cTqGigELoader : public pTqLoader {
 public:
  // Registers with the session as its observer when construction succeeded
  // (status StatusOk); the session must outlive the object.
  cTqGigELoader(pTqUpload& session, uint32_t uniqueId);
  // Leaves the session's observer unset.
  ~cTqGigELoader() override;

  // A GigE loader needs nothing around the session's open and close.
  StatusCode Opening(StatusCode result, uint32_t accessFlags) override;
  StatusCode Closing() override;
};
