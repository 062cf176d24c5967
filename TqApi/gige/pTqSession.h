// Abstract control session: what a camera object needs from the session to
// its device, whatever the bus. cTqGigESession is the GigE one.
#pragma once

#include <atomic>
#include <cstdint>

#include "TqApi/gige/pTqSessionObserver.h"
#include "TqApi/runtime/pTqBase.h"

class cTqRegSequence;

class pTqSession : public pTqBase {
 public:
  // Open flags: bit 0 reads the device's registers, bit 1 with it takes its
  // control. The camera object opens with one of the three modes below; flags
  // exactly 4 read nothing while opening.
  static constexpr uint32_t FlagAccess = 0x01;
  static constexpr uint32_t FlagControl = 0x02;
  static constexpr uint32_t OpenControl = FlagAccess | FlagControl;  // 3
  static constexpr uint32_t OpenMonitor = FlagAccess;                // 1
  static constexpr uint32_t OpenNoAccess = 0x04;                     // 4

  pTqSession();
  ~pTqSession() override;

  virtual StatusCode Open(uint32_t flags) = 0;
  virtual StatusCode Close() = 0;
  virtual bool IsOpen() = 0;
  virtual bool IsAlive() = 0;
  virtual bool HasAddress() = 0;
  virtual bool IsReadWrite() = 0;
  virtual uint32_t GetInterfaceIndex() = 0;
  virtual StatusCode ReadRegister(uint32_t address, uint32_t& value) = 0;
  virtual StatusCode WriteRegister(uint32_t address, uint32_t value) = 0;
  virtual StatusCode ReadRegisters(uint32_t count, const uint32_t* addresses, uint32_t* values,
                                   uint32_t& countOut) = 0;
  virtual StatusCode WriteRegisters(uint32_t count, const uint32_t* addresses,
                                    const uint32_t* values, uint32_t& countOut) = 0;
  virtual StatusCode RunRegisterSequence(cTqRegSequence& sequence) = 0;
  virtual StatusCode ReadMemory(uint32_t address, void* buffer, uint32_t size) = 0;
  virtual StatusCode WriteMemory(uint32_t address, const void* data, uint32_t size) = 0;
  // Image streaming's part of the session; a session without streaming
  // answers StatusNotSupported, an empty frame queue and no capture.
  virtual StatusCode SetCaptureMode(uint32_t mode) = 0;
  virtual uint32_t GetCaptureMode() = 0;
  virtual StatusCode PushFrame(void* frame) = 0;
  virtual StatusCode PopFrame(void*& frame) = 0;
  virtual StatusCode PopFrames() = 0;
  virtual StatusCode GetStats(void* stats, uint32_t size) = 0;
  // The device was found again (1) or is gone (0).
  virtual void HandleEvent(uint32_t kind) = 0;

  void SetObserver(pTqSessionObserver* observer);
  void UnsetObserver();

 protected:
  // The observer's HandleSessionEvent (kind), when an observer is set.
  void NotifyObserver(uint32_t kind);

 private:
  // Read on the controller's thread while the owner may set it: atomic, and
  // no lock is held around the call (the observer takes its own).
  std::atomic<pTqSessionObserver*> observer{nullptr};
};
