// The library's trace log: a file in the current directory that exists only
// when the marker file "TqDebug.dll" is there at start-up.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "TqApi/runtime/cTqLocker.h"

// Trace level ("<T>"): dropped at once unless tracing is on.
void TqTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Diagnostic level ("<D>"): always written.
void TqReport(const char* format, ...) __attribute__((format(printf, 1, 2)));

// One trace log. The program has exactly one (Instance()), made before any
// other static object of the library and gone after all of them; tests make
// their own in a scratch directory with a small rotation limit.
class cTqTraceLog {
 public:
  enum Level { LevelTrace, LevelDiagnostic, LevelError, LevelWarning };

  // Files grow to this many bytes before they are rotated.
  static constexpr uint64_t rotateLimitDefault = 209715200;

  // directory: where the marker file is looked for and the log files land;
  // empty means the current directory (names then have no directory part).
  // Also reads TQAPI_TRACE_STDERR: when it is set to a non-empty value other
  // than "0", every message also goes to standard error, the stand-in for a
  // debugger channel. A library must not write to a program's standard error
  // unasked, so the default is to drop it.
  cTqTraceLog(const char* directory, uint64_t rotateLimit);
  ~cTqTraceLog();
  cTqTraceLog(const cTqTraceLog&) = delete;
  cTqTraceLog& operator=(const cTqTraceLog&) = delete;

  static cTqTraceLog& Instance();

  // Whether the file could be opened at construction; fixed for the object's life.
  bool IsEnabled() const { return enabled; }
  void Write(Level level, const char* format, va_list args) __attribute__((format(printf, 3, 0)));
  void Trace(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Report(const char* format, ...) __attribute__((format(printf, 2, 3)));

  std::string GetCurrentName();
  std::string GetPreviousName();

 private:
  std::string MakeName() const;
  void Rotate();

  cTqLocker lock;
  FILE* file = nullptr;
  std::string directory;
  std::string currentName;
  std::string previousName;
  uint64_t rotateLimit;
  bool enabled = false;
  bool toStderr = false;
  // Monotonic clock of the first line, in nanoseconds; 0 until then.
  std::atomic<int64_t> base{0};
};
