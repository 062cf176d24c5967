// How the benchmarks' own plain UDP clients wait for an answer: either asleep
// in poll() at once, or first looking for it without sleeping for a while, as
// the library's threads do (cTqLookAllowance). On a virtual machine the wake-up
// of a thread asleep on an idle core costs tens of microseconds, more than the
// whole exchange, so the two baselines bound what a plain client can reach.
#pragma once

#include <poll.h>

#include <chrono>

namespace bench {

// True when `fd` became readable within `timeoutMs`; `lookUs` > 0 looks that
// long without sleeping first.
inline bool WaitReadable(int fd, int lookUs, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  if (lookUs > 0) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(lookUs);
    do {
      if (poll(&p, 1, 0) > 0) return true;
    } while (std::chrono::steady_clock::now() < until);
  }
  return poll(&p, 1, timeoutMs) > 0;
}

}  // namespace bench
