/*
 * Keeps one adaptive look length in an atomic. The constructor zeroes both bounds when Worthwhile
 * says looking cannot pay. Found puts the length back to the longest. Slept either restores it or
 * halves it, down to the shortest. Callers read Current before a look and report the outcome
 * afterwards.
 */
#include "TqApi/runtime/cTqLookAllowance.h"

#include <sched.h>

#include <algorithm>

// Worthwhile is consulted before `current` is set from the member `this->longest`, so on one
// processor `current` starts at 0.
cTqLookAllowance::cTqLookAllowance(std::chrono::microseconds longest,
                                   std::chrono::microseconds shortest)
    : longest(Worthwhile() ? longest : std::chrono::microseconds(0)),
      shortest(Worthwhile() ? shortest : std::chrono::microseconds(0)),
      current(static_cast<long>(this->longest.count())) {}

bool cTqLookAllowance::Worthwhile() {
  static const bool several = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    // When the affinity cannot be read, looking is assumed to pay.
    if (sched_getaffinity(0, sizeof set, &set) != 0) return true;
    return CPU_COUNT(&set) > 1;
  }();
  return several;
}

std::chrono::microseconds cTqLookAllowance::Current() const {
  return std::chrono::microseconds(current.load(std::memory_order_relaxed));
}

void cTqLookAllowance::Found() {
  current.store(static_cast<long>(longest.count()), std::memory_order_relaxed);
}

void cTqLookAllowance::Slept(std::chrono::steady_clock::duration slept, bool woken) {
  // The allowance covers the wake-up itself.
  if (woken && slept < 2 * longest) {
    Found();
    return;
  }
  const long halved = std::max<long>(static_cast<long>(shortest.count()),
                                     current.load(std::memory_order_relaxed) / 2);
  current.store(halved, std::memory_order_relaxed);
}
