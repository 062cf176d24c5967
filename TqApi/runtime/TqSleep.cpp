// Pausing the calling thread.
#include "TqApi/runtime/TqSleep.h"

#include <chrono>
#include <thread>

void TqSleep(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
