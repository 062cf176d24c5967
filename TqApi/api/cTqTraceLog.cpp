// The trace log: file naming, the line format, rotation above the size limit
// and the process-wide instance behind TqTrace and TqReport.
#include "TqApi/api/cTqTraceLog.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace {

// The process-wide switch of the trace level. Set once while the process-wide
// log is constructed (before any thread of the library exists) and read
// without a lock afterwards.
bool traceEnabled = false;

constexpr size_t lineSize = 512;
const char* const markerName = "TqDebug.dll";
const char* const currentEnding = "TqApi_Current.log";

const char* TagOf(cTqTraceLog::Level level) {
  switch (level) {
    case cTqTraceLog::LevelTrace:
      return "<T>";
    case cTqTraceLog::LevelDiagnostic:
      return "<D>";
    case cTqTraceLog::LevelError:
      return "<E>";
    case cTqTraceLog::LevelWarning:
      return "<W>";
  }
  return "<?>";
}

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool StderrWanted() {
  const char* v = std::getenv("TQAPI_TRACE_STDERR");
  return v != nullptr && v[0] != '\0' && std::strcmp(v, "0") != 0;
}

}  // namespace

// Built before every other static object of the program (priority 101 is the
// first one free for programs) so that their constructors may already trace,
// and destroyed after all of them.
__attribute__((init_priority(101))) static cTqTraceLog processLog("",
                                                                  cTqTraceLog::rotateLimitDefault);

cTqTraceLog& cTqTraceLog::Instance() {
  return processLog;
}

cTqTraceLog::cTqTraceLog(const char* dir, uint64_t limit)
    : directory(dir != nullptr ? dir : ""), rotateLimit(limit), toStderr(StderrWanted()) {
  if (this == &processLog) traceEnabled = false;
  if (lock.status != StatusOk) return;
  // The marker is looked at once: tracing cannot be switched while running.
  std::string marker = directory.empty() ? markerName : directory + "/" + markerName;
  std::error_code ec;
  if (!std::filesystem::exists(marker, ec)) return;
  currentName = MakeName();
  file = std::fopen(currentName.c_str(), "w+");
  enabled = file != nullptr;
  if (this == &processLog) traceEnabled = enabled;
}

cTqTraceLog::~cTqTraceLog() {
  if (this == &processLog) traceEnabled = false;
  if (!enabled) return;
  lock.Lock();
  if (file != nullptr) std::fclose(file);
  file = nullptr;
  enabled = false;
  lock.Unlock();
}

std::string cTqTraceLog::MakeName() const {
  time_t now = std::time(nullptr);
  // The number in the name is a draw seeded with the current second plus the
  // CPU time used so far in ms. The draw comes from a generator of our own,
  // so that naming a file does not disturb the program's own rand() sequence.
  unsigned seed = static_cast<unsigned>(static_cast<uint64_t>(now) & 0xFFFFFFFFu);
  int number = rand_r(&seed) % 1000;
  number += static_cast<int>(static_cast<long long>(std::clock()) * 1000 / CLOCKS_PER_SEC);
  struct tm local {};
  localtime_r(&now, &local);
  char name[256];
  std::snprintf(name, sizeof name, "%d_%d_%d_%d_%d_%d_%d_%s", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, number,
                currentEnding);
  return directory.empty() ? std::string(name) : directory + "/" + name;
}

void cTqTraceLog::Write(Level level, const char* format, va_list args) {
  if (level == LevelTrace && !enabled) return;
  if (!enabled && !toStderr) return;

  int64_t now = NowNs();
  int64_t expected = 0;
  // The first line of the log fixes the base; racing first lines store
  // nearly the same value and one of them wins.
  base.compare_exchange_strong(expected, now, std::memory_order_relaxed);
  double elapsed = static_cast<double>(now - base.load(std::memory_order_relaxed)) / 1e9;
  time_t wall = std::time(nullptr);
  struct tm local {};
  localtime_r(&wall, &local);

  // The caller's message is formatted on its own and then put behind the
  // header, rather than splicing the caller's format into the header format:
  // a format cut to fit a buffer could otherwise end in half a conversion.
  char message[lineSize];
  va_list copy;
  va_copy(copy, args);
  std::vsnprintf(message, sizeof message, format, copy);
  va_end(copy);

  if (enabled) {
    char line[lineSize];
    int n = std::snprintf(line, sizeof line, "%02d-%02d-%04d %02d:%02d:%02d.%03.0f %s %s",
                          local.tm_mon + 1, local.tm_mday, local.tm_year + 1900, local.tm_hour,
                          local.tm_min, local.tm_sec, (elapsed - std::floor(elapsed)) * 1000.0,
                          TagOf(level), message);
    // Over-long lines are cut, but every line keeps its line end so that the
    // next one starts on a line of its own.
    size_t len = n < 0 ? 0 : static_cast<size_t>(n);
    if (len > sizeof line - 2) len = sizeof line - 2;
    line[len++] = '\n';
    line[len] = '\0';

    lock.Lock();
    if (file != nullptr) {
      std::fwrite(line, 1, len, file);
      // Flushed line by line: the log is there to explain a crash, and a
      // crash must not swallow its last lines.
      std::fflush(file);
      long position = std::ftell(file);
      if (position > 0 && static_cast<uint64_t>(position) > rotateLimit) Rotate();
    }
    lock.Unlock();
  }
  if (toStderr) std::fprintf(stderr, "%s\n", message);
}

// Runs under lock, with a file open.
void cTqTraceLog::Rotate() {
  std::fclose(file);
  file = nullptr;
  if (!previousName.empty()) std::remove(previousName.c_str());
  // "..._Current.log" becomes "..._old.log": the 8 characters that start 12
  // before the end are the "_Current".
  std::string oldName = currentName;
  if (oldName.size() >= 12) oldName.replace(oldName.size() - 12, 8, "_old");
  std::rename(currentName.c_str(), oldName.c_str());
  previousName = oldName;
  currentName = MakeName();
  // A failed reopen leaves the file closed: lines then reach only the
  // standard-error channel. The trace level stays as it was.
  file = std::fopen(currentName.c_str(), "w+");
}

void cTqTraceLog::Trace(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Write(LevelTrace, format, args);
  va_end(args);
}

void cTqTraceLog::Report(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Write(LevelDiagnostic, format, args);
  va_end(args);
}

std::string cTqTraceLog::GetCurrentName() {
  cTqAutoLock hold(lock);
  return currentName;
}

std::string cTqTraceLog::GetPreviousName() {
  cTqAutoLock hold(lock);
  return previousName;
}

void TqTrace(const char* format, ...) {
  if (!traceEnabled) return;
  va_list args;
  va_start(args, format);
  processLog.Write(cTqTraceLog::LevelTrace, format, args);
  va_end(args);
}

void TqReport(const char* format, ...) {
  va_list args;
  va_start(args, format);
  processLog.Write(cTqTraceLog::LevelDiagnostic, format, args);
  va_end(args);
}
