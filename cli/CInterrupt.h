// Ctrl-C and SIGTERM for the whole program: both signals are blocked in
// every thread (the library's threads start later and inherit the mask) and
// one thread takes them with sigtimedwait, so no code runs inside a signal
// handler. The commands poll Requested() or sleep in WaitFor().
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

class CInterrupt {
 public:
  // Must be made before any other thread starts.
  CInterrupt();
  ~CInterrupt();
  CInterrupt(const CInterrupt&) = delete;
  CInterrupt& operator=(const CInterrupt&) = delete;

  bool Requested() const { return requested.load(std::memory_order_acquire); }
  // Sleeps up to `duration`; true (at once) when an interrupt came.
  bool WaitFor(std::chrono::milliseconds duration);
  // The signals as the thread took them; for a child process, which must
  // start with them unblocked again.
  static const sigset_t& Signals();

 private:
  void Run();

  std::atomic<bool> requested{false};
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::condition_variable woken;
  std::thread waiter;
};
