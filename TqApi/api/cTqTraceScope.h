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
#define TQ_TRACE_CAT2(a, b) a##b
#define TQ_TRACE_CAT(a, b) TQ_TRACE_CAT2(a, b)
#define TQ_TRACE(name) cTqTraceScope TQ_TRACE_CAT(tqTraceScope_, __LINE__)(name)
