// The boot loader's command set as it rides in the vendor action and status
// commands: every code named once, and the loader's state word.
#pragma once

#include <cstdint>

// Actions (VENDOR_ACTION_CMD, acknowledged by VENDOR_ACTION_ACK). Their data
// follows the loader header directly; none has a reply.
constexpr uint32_t LoaderActionOpen = 32;   // enter the loader's command mode
constexpr uint32_t LoaderActionClose = 33;  // leave it (the device restarts); never acknowledged
constexpr uint32_t LoaderActionSetConfig = 34;      // the 256-byte configuration block
constexpr uint32_t LoaderActionErase = 35;          // Uc byte count, FPGA byte count (u32 each)
constexpr uint32_t LoaderActionBeginTransfer = 36;  // opens every write and verify
constexpr uint32_t LoaderActionWriteUcChunk = 37;
constexpr uint32_t LoaderActionWriteFpgaChunk = 38;
constexpr uint32_t LoaderActionEndUcWrite = 39;
constexpr uint32_t LoaderActionEndFpgaWrite = 40;
constexpr uint32_t LoaderActionVerifyUcChunk = 41;
constexpr uint32_t LoaderActionVerifyFpgaChunk = 48;
constexpr uint32_t LoaderActionCreateRestorePoint = 50;
constexpr uint32_t LoaderActionRestorePoint = 51;

// Status queries (VENDOR_STATUS_CMD, answered by VENDOR_STATUS_ACK with the
// reply behind the 16-byte loader header).
constexpr uint32_t LoaderQueryConfig = 16;     // 256 bytes: the configuration block
constexpr uint32_t LoaderQueryState = 17;      // 4 bytes: the state word
constexpr uint32_t LoaderQueryInfo = 18;       // 192 bytes: the information block
constexpr uint32_t LoaderQueryFlashLock = 19;  // 4 bytes: the lock flag
constexpr uint32_t LoaderStateWordSize = 4;

// Sizes of the records the loader exchanges (the public tTqLoaderConfig,
// tTqLoaderInfo and the lock flag).
constexpr uint32_t LoaderConfigSize = 256;  // 64 big-endian words, every one a number
constexpr uint32_t LoaderInfoSize = 192;
constexpr uint32_t LoaderFlashLockSize = 4;
constexpr uint32_t LoaderEraseDataSize = 8;
// The numeric words of the information block; the rest are text areas
// (bytes 12-75, 92-155, 160-191) that travel as they are.
constexpr uint32_t LoaderInfoNumberWords[] = {0, 1, 2, 19, 20, 21, 22, 39};

// Images travel in chunks of this many bytes; a chunk carries no offset, its
// place in the image is its place in the sequence after the begin action.
constexpr uint32_t LoaderChunkSize = 350;
// Pause between two state queries while the loader is busy.
constexpr uint32_t LoaderPollInterval = 500;  // ms
// How long an erase or a restore-point run may keep finding the loader busy
// (or in any state but the one awaited) before the library gives up with
// StatusTimeout: far above any real erase of both areas (seconds), so only a
// loader that hangs reaches it, and the loader lock it holds is freed.
constexpr uint32_t LoaderBusyLimit = 120000;  // ms
// How long after an erase's acknowledge an idle state word is believed when
// the loader was not seen busy before: a loader may acknowledge first and
// mark itself busy only when the erase starts. Far above that gap on any
// loader we know, and paid only by erases that find the loader idle at once.
constexpr uint32_t LoaderEraseSettle = 500;  // ms
// A restore-point run whose final detail exceeds this failed on the device.
constexpr uint32_t LoaderRestoreDetailLimit = 200;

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
