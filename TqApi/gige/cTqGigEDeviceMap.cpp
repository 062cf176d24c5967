// Device map: an ordered map from unique id to an owned entry, with a cursor
// whose position survives insertions (entries are never removed while the
// discoverer runs).
#include "TqApi/gige/cTqGigEDeviceMap.h"

#include "TqApi/api/cTqTraceScope.h"

cTqGigEDeviceMap::cTqGigEDeviceMap() {
  TQ_TRACE("cTqGigEDeviceMap::cTqGigEDeviceMap");
}

cTqGigEDeviceMap::~cTqGigEDeviceMap() {
  TQ_TRACE("cTqGigEDeviceMap::~cTqGigEDeviceMap");
}
