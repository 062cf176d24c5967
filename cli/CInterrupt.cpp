// The signal-taking thread. It wakes every 100 ms to see whether the program
// is ending, so no signal is needed to stop it.
#include "cli/CInterrupt.h"

#include <pthread.h>

namespace {

sigset_t MakeSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

const sigset_t signals = MakeSignals();

}  // namespace

const sigset_t& CInterrupt::Signals() {
  return signals;
}

CInterrupt::CInterrupt() {
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  waiter = std::thread([this] { Run(); });
}

CInterrupt::~CInterrupt() {
  stop.store(true, std::memory_order_release);
  waiter.join();
}

void CInterrupt::Run() {
  const timespec pause{0, 100 * 1000 * 1000};
  while (!stop.load(std::memory_order_acquire)) {
    if (sigtimedwait(&signals, nullptr, &pause) > 0) {
      {
        std::lock_guard<std::mutex> hold(lock);
        requested.store(true, std::memory_order_release);
      }
      woken.notify_all();
    }
  }
}

bool CInterrupt::WaitFor(std::chrono::milliseconds duration) {
  std::unique_lock<std::mutex> hold(lock);
  return woken.wait_for(hold, duration, [this] { return Requested(); });
}
