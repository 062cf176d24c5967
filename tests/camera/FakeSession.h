// A control session without a network, for the camera object's unit tests:
// registers in a map, the open mode and capture calls recorded. The camera's
// own logic (mode choice, frame queue, looper, waits) runs for real on it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "TqApi/gige/pTqSession.h"

// Every setting a test changes and every record it checks is a public field. The register map, the
// link flag and the capture-mode list are guarded by `lock`; the open, close and batch records are
// not, so tests touch them only from their own thread.
class FakeSession : public pTqSession {
 public:
  StatusCode Open(uint32_t flags) override {
    // A test sets openStatus to make Open fail. Neither openFlags nor opens changes then, so the
    // session still reports closed.
    if (openStatus != StatusOk) return openStatus;
    openFlags = flags;
    opens.push_back(flags);
    return StatusOk;
  }
  StatusCode Close() override {
    // An openFlags of zero is the closed state, so a second Close returns StatusNoMore without
    // counting. An Open with flags 0 also leaves the session looking closed.
    if (openFlags == 0) return StatusNoMore;
    openFlags = 0;
    ++closes;
    return StatusOk;
  }
  bool IsOpen() override { return openFlags != 0; }
  bool IsAlive() override { return true; }
  bool HasAddress() override { return hasAddress; }
  // The session is read-write only when the open flags included FlagControl.
  bool IsReadWrite() override { return (openFlags & FlagControl) != 0; }
  uint32_t GetInterfaceIndex() override { return 1; }
  StatusCode ReadRegister(uint32_t address, uint32_t& value) override {
    std::lock_guard<std::mutex> hold(lock);
    // Setting linked to false simulates lost contact for reads and writes alike, and through them
    // for the batch and memory calls.
    if (!linked) return StatusNoContact;
    auto it = registers.find(address);
    // Only addresses that are preset or written before answer; any other address fails with
    // StatusInternal.
    if (it == registers.end()) return StatusInternal;
    value = it->second;
    return StatusOk;
  }
  StatusCode WriteRegister(uint32_t address, uint32_t value) override {
    std::lock_guard<std::mutex> hold(lock);
    if (!linked) return StatusNoContact;
    // A write creates the address if it is missing, so a later read of it succeeds.
    registers[address] = value;
    return StatusOk;
  }
  StatusCode ReadRegisters(uint32_t count, const uint32_t* addresses, uint32_t* values,
                           uint32_t& countOut) override {
    countOut = 0;
    // The count is recorded before any read, so a failed batch is still seen. countOut holds the
    // reads done before the first failure: with count 3 and a missing second address, this returns
    // StatusInternal with countOut 1.
    batches.push_back(count);
    for (uint32_t i = 0; i < count; ++i) {
      const StatusCode r = ReadRegister(addresses[i], values[i]);
      if (r != StatusOk) return r;
      ++countOut;
    }
    return StatusOk;
  }
  StatusCode WriteRegisters(uint32_t count, const uint32_t* addresses, const uint32_t* values,
                            uint32_t& countOut) override {
    countOut = 0;
    batches.push_back(count);
    for (uint32_t i = 0; i < count; ++i) {
      const StatusCode r = WriteRegister(addresses[i], values[i]);
      if (r != StatusOk) return r;
      ++countOut;
    }
    return StatusOk;
  }
  StatusCode RunRegisterSequence(cTqRegSequence&) override { return StatusNotSupported; }
  StatusCode ReadMemory(uint32_t address, void* buffer, uint32_t size) override {
    // Sizes over 536 are refused before they are recorded in memorySizes.
    if (size > 536) return StatusSizeOutOfRange;
    memorySizes.push_back(size);
    // Reads one register for each 4 bytes and stores it big-endian, so register value 0x11223344
    // becomes bytes 11 22 33 44. A trailing partial word copies only its leading bytes: for size 6
    // the second register gives its top two bytes.
    for (uint32_t i = 0; i < size; i += 4) {
      uint32_t v = 0;
      const StatusCode r = ReadRegister(address + i, v);
      if (r != StatusOk) return r;
      uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
      std::memcpy(static_cast<uint8_t*>(buffer) + i, b, std::min<uint32_t>(4, size - i));
    }
    return StatusOk;
  }
  StatusCode WriteMemory(uint32_t, const void*, uint32_t) override { return StatusNotSupported; }
  StatusCode SetCaptureMode(uint32_t mode) override {
    std::lock_guard<std::mutex> hold(lock);
    // The mode is recorded even when captureStatus makes the call fail, so tests see every
    // attempt.
    captureModes.push_back(mode);
    return captureStatus;
  }
  uint32_t GetCaptureMode() override { return 0; }
  StatusCode PushFrame(void*) override { return StatusNotSupported; }
  StatusCode PopFrame(void*& frame) override {
    frame = nullptr;
    // Never delivers a frame, so a camera waiting on frames only ever sees an empty queue.
    return StatusEmpty;
  }
  StatusCode PopFrames() override {
    ++popFrames;
    return StatusOk;
  }
  StatusCode GetStats(void*, uint32_t) override { return StatusNotSupported; }
  void HandleEvent(uint32_t kind) override { NotifyObserver(kind); }

  std::mutex lock;
  // At start only 0x0A00 exists, holding 0.
  std::map<uint32_t, uint32_t> registers{{0x0A00, 0}};
  bool linked = true;
  bool hasAddress = true;
  StatusCode openStatus = StatusOk;
  StatusCode captureStatus = StatusOk;
  uint32_t openFlags = 0;
  std::vector<uint32_t> opens;
  std::vector<uint32_t> batches;
  std::vector<uint32_t> memorySizes;
  std::vector<uint32_t> captureModes;  // under `lock`: the looper's thread stops streams
  int closes = 0;
  // Atomic, unlike closes, so it can be incremented and read from different threads without
  // `lock`.
  std::atomic<int> popFrames{0};
};
