// How long a thread that expects something soon may look for it without
// sleeping. Waking a thread that sleeps on an idle core costs tens of
// microseconds, about as much as a whole request and answer with a device on
// the local network; a short look before the sleep saves that wake-up when the
// thing comes quickly. The look is strictly bounded, and it shrinks after every
// look that found nothing and was followed by a long sleep, so a thread whose
// work comes at long intervals spends next to nothing on looking. A sleep that
// ended soon after the look gave up shows that a full look would have paid,
// and restores it. A process that may run on one processor only never looks:
// the thing it waits for can only come while it sleeps. Safe to use from
// several threads.
#pragma once

#include <atomic>
#include <chrono>

class cTqLookAllowance {
 public:
  cTqLookAllowance(std::chrono::microseconds longest, std::chrono::microseconds shortest);

  // Whether looking can pay at all: the process may run on more than one
  // processor (read once).
  static bool Worthwhile();

  std::chrono::microseconds Current() const;
  // The last look found what it looked for.
  void Found();
  // The last look found nothing; the sleep after it lasted `slept` and ended
  // with the awaited thing when `woken`, or by a time-out.
  void Slept(std::chrono::steady_clock::duration slept, bool woken);

 private:
  const std::chrono::microseconds longest;
  const std::chrono::microseconds shortest;
  std::atomic<long> current;  // microseconds
};
