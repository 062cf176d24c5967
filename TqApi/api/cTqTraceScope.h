// Entry/exit trace of a library method: ">> Name()" when built, "<< Name()"
// when destroyed, so the exit line is written on every way out, exceptions
// included.
#pragma once

class cTqTraceScope {
 public:
  explicit cTqTraceScope(const char* name);
  ~cTqTraceScope();
  cTqTraceScope(const cTqTraceScope&) = delete;
  cTqTraceScope& operator=(const cTqTraceScope&) = delete;

 private:
  const char* name_;
};

// TQ_TRACE("cTqGigEUpload::Open"); at the top of a traced method.
//
// The name is the one the trace logs know the operation by, and the logs'
// readers and filters look for exactly that text. Where it differs from the
// enclosing class or method, the difference is deliberate, not a slip: keep
// the traced name when renaming code. Such sites need no comment of their own.
#define TQ_TRACE_CAT2(a, b) a##b
#define TQ_TRACE_CAT(a, b) TQ_TRACE_CAT2(a, b)
#define TQ_TRACE(name) cTqTraceScope TQ_TRACE_CAT(tqTraceScope_, __LINE__)(name)
