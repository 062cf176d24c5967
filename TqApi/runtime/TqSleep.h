// Pausing the calling thread, for the few protocol steps that wait a fixed
// time (a loader's close pause, the polling of a busy loader).
#pragma once

#include <cstdint>

void TqSleep(uint32_t milliseconds);
