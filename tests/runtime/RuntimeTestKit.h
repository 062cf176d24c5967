// Helpers of the runtime tests: a thread running a lambda (built on the
// library's own thread class), sleeping, a monotonic clock and scratch dirs.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "TqApi/runtime/cTqEvent.h"
#include "TqApi/runtime/pTqThread.h"

namespace rtkit {

using Clock = std::chrono::steady_clock;

inline double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sleeps on a never-signalled event: the runtime's own time-out path.
inline void SleepMs(uint32_t ms) {
  cTqEvent never;
  never.WaitFor(ms);
}

// Polls `done` every millisecond for up to `ms`.
inline bool WaitUntil(const std::function<bool()>& done, uint32_t ms = 5000) {
  auto start = Clock::now();
  while (!done()) {
    if (MsSince(start) > ms) return false;
    SleepMs(1);
  }
  return true;
}

class FnThread : public pTqThread {
 public:
  explicit FnThread(std::function<StatusCode()> fn) : fn(std::move(fn)) {}
  ~FnThread() override { WaitFor(0); }
  StatusCode Body() override { return fn(); }

 private:
  std::function<StatusCode()> fn;
};

// A fresh directory under the system's temporary directory, removed at the end.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tqrt-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    if (made != nullptr) path = made;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string path;
};

}  // namespace rtkit
