// Root of nearly every library object: one status word that records the
// outcome of construction (constructors never throw).
#pragma once

#include "TqApi/runtime/StatusCode.h"

class pTqBase {
 public:
  pTqBase() = default;
  virtual ~pTqBase() = default;
  pTqBase(const pTqBase&) = delete;
  pTqBase& operator=(const pTqBase&) = delete;

  // 0 after a successful construction, else the first failure met.
  StatusCode status = StatusOk;
};
