// The boot loader's command set as it rides in the vendor action and status
// commands: every code named once, and the loader's state word.
#pragma once

#include <cstdint>

// Actions (VENDOR_ACTION_CMD, acknowledged by VENDOR_ACTION_ACK).
constexpr uint32_t LoaderActionOpen = 32;   // enter the loader's command mode
constexpr uint32_t LoaderActionClose = 33;  // leave it (the device restarts); never acknowledged

// Status queries (VENDOR_STATUS_CMD, answered by VENDOR_STATUS_ACK with the
// reply behind the 16-byte loader header).
constexpr uint32_t LoaderQueryState = 17;  // 4 bytes: the state word
constexpr uint32_t LoaderStateWordSize = 4;

// The state word, host order: bits 0 to 15 the state, bits 16 to 31 a
// detail value whose meaning depends on the operation that ran.
constexpr uint32_t LoaderStateFinished = 1;
constexpr uint32_t LoaderStateBusy = 2;
constexpr uint32_t LoaderState(uint32_t word) {
  return word & 0xFFFFu;
}
constexpr uint32_t LoaderDetail(uint32_t word) {
  return word >> 16;
}
