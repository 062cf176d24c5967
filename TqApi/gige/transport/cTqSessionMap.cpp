// Session map: an ordered map from unique id to an owned entry; the entry's
// identity block goes with it.
#include "TqApi/gige/transport/cTqSessionMap.h"

#include "TqApi/api/cTqTraceScope.h"

cTqSessionMap::cTqSessionMap() {
  TQ_TRACE("cTqSessionMap::cTqSessionMap");
}

cTqSessionMap::~cTqSessionMap() {
  TQ_TRACE("cTqSessionMap::~cTqSessionMap");
}
