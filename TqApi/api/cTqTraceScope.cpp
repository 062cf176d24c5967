// Entry and exit lines of a traced method.
#include "TqApi/api/cTqTraceScope.h"

#include "TqApi/api/cTqTraceLog.h"

cTqTraceScope::cTqTraceScope(const char* name) : name_(name) {
  TqTrace(">> %s()", name_);
}

// Runs on every way out of the scope, stack unwinding included.
cTqTraceScope::~cTqTraceScope() {
  TqTrace("<< %s()", name_);
}
