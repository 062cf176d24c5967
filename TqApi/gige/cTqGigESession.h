// A camera's control session over GigE: its own command controller aimed at
// the camera, the opening in control, monitor or no-access mode (taking the
// control privilege and setting the heartbeat up), register, memory, custom
// and IP-configuration access, and in control mode the event listener.
#pragma once

#include <atomic>
#include <cstdint>

#include "TqApi/api/TqApi.h"
#include "TqApi/gige/pTqGigEEventObserver.h"
#include "TqApi/gige/pTqGigEPnPObserver.h"
#include "TqApi/gige/pTqGigESessionObserver.h"
#include "TqApi/gige/pTqSession.h"
#include "TqApi/gige/uMacAddress.h"
#include "TqApi/gige/uSocketAddress.h"
#include "TqApi/runtime/cTqEvent.h"

class cTqGigEController;
class cTqGigEListener;

class cTqGigESession : public pTqSession, public pTqGigEEventObserver, public pTqGigEPnPObserver {
 public:
  // The camera maker's registers the session uses; the bootstrap registers
  // are in TqApi/gige/TqBootstrapRegisters.h.
  static constexpr uint32_t regModelClass = 0xF010;
  static constexpr uint32_t regDeviceWord0 = 0x11020;
  static constexpr uint32_t regDeviceWord1 = 0x11024;
  static constexpr uint32_t regDeviceWord2 = 0x11028;
  static constexpr uint32_t regStreamWord = 0x12100;

  // A camera that asks for 3000 ms is given this much: with the controller's
  // retries a 3000 ms time-out leaves no room for a heartbeat period.
  static constexpr uint32_t lowHeartbeatTimeout = 3000;
  static constexpr uint32_t raisedHeartbeatTimeout = 6000;
  // The no-access mode's heartbeat: a short time-out and few retries.
  static constexpr uint32_t noAccessHeartbeatTimeout = 600;
  static constexpr uint32_t noAccessRetries = 2;
  // GVCP capability bits that announce a message channel (events).
  static constexpr uint32_t capabilityEvents = 0x08 | 0x10;
  // Memory transfers larger than this are split by the caller.
  static constexpr uint32_t maxMemoryTransfer = 536;
  static constexpr uint32_t startWait = 2000;    // ms for a loop thread to run
  static constexpr uint32_t releasePause = 200;  // ms after giving control back

  // Device words read at opening; image streaming uses them.
  struct uDeviceWords {
    uint32_t word0High = 0;   // register 0x11020, bits 8-15
    uint32_t word0Low = 0;    // register 0x11020, bits 0-6
    uint32_t streamWord = 0;  // register 0x12100 when word0Low is 1
    uint32_t word1 = 0;       // register 0x11024
    uint32_t word2 = 0;       // register 0x11028
  };

  // No usable device address: pass the limited broadcast (255.255.255.255,
  // port 3956); the session then reaches the camera by MAC only. Starts the
  // controller's thread (disabled). Failures go to `status`.
  cTqGigESession(const uSocketAddress& destination, const uMacAddress& device,
                 const uMacAddress& adapter, pTqGigESessionObserver* transport);
  // Stops and destroys the listener and the controller. Close beforehand is
  // the caller's business.
  ~cTqGigESession() override;

  StatusCode Open(uint32_t flags) override;
  StatusCode Close() override;
  bool IsOpen() override;
  bool IsAlive() override;
  bool HasAddress() override;
  bool IsReadWrite() override;
  uint32_t GetInterfaceIndex() override;

  // Values in host order. StatusNoContact while the link is down; otherwise
  // the device's answer translated to a library status.
  StatusCode ReadRegister(uint32_t address, uint32_t& value) override;
  StatusCode WriteRegister(uint32_t address, uint32_t value) override;
  // At most 135 reads or 67 writes per call (StatusSizeOutOfRange beyond);
  // `countOut` is the number of values received or registers written.
  // Several registers go in as few commands as the device takes: one command
  // when its capability register shows concatenation, else one per register
  // (and pieces of what a device answered when it answers fewer values than
  // asked).
  StatusCode ReadRegisters(uint32_t count, const uint32_t* addresses, uint32_t* values,
                           uint32_t& countOut) override;
  StatusCode WriteRegisters(uint32_t count, const uint32_t* addresses, const uint32_t* values,
                            uint32_t& countOut) override;
  // The sequence's read steps in one request, or in pieces as above (write
  // steps are not sent); StatusUnexpected for an empty sequence.
  StatusCode RunRegisterSequence(cTqRegSequence& sequence) override;
  // At most 536 bytes (StatusSizeOutOfRange beyond).
  StatusCode ReadMemory(uint32_t address, void* buffer, uint32_t size) override;
  StatusCode WriteMemory(uint32_t address, const void* data, uint32_t size) override;

  StatusCode SetCaptureMode(uint32_t mode) override;
  uint32_t GetCaptureMode() override;
  StatusCode PushFrame(void* frame) override;
  StatusCode PopFrame(void*& frame) override;
  StatusCode PopFrames() override;
  StatusCode GetStats(void* stats, uint32_t size) override;

  void HandleEvent(uint32_t kind) override;

  // Any command. With an acknowledge code the call waits, `protocolStatus`
  // gets the device's raw status and the translated status is returned;
  // without one the command is queued and the queuing status returned.
  StatusCode SendCustom(uint16_t command, uint16_t acknowledge, uint8_t flags, const void* payload,
                        uint32_t size, void* reply, uint32_t replySize, uint32_t* protocolStatus,
                        uint32_t* replyLength);
  // The device's IP configuration (addresses in network order).
  StatusCode ReadIPC(tTqIpConfig& config);
  StatusCode WriteIPC(const tTqIpConfig& config);

  // Heartbeat settings of the feature layer (0 without controller).
  uint32_t GetRetries();
  StatusCode SetRetries(uint32_t retries);
  // Returns the time-out the device must be given (not written to it here).
  uint32_t SetHeartbeatTimeout(uint32_t milliseconds);
  // Returns the period that results.
  uint32_t SetHeartbeatPeriod(uint32_t milliseconds);
  uint32_t GetHeartbeatTimeout();
  uint32_t GetHeartbeatPeriod();

  // The low 24 bits of the device's MAC.
  uint32_t GetUniqueId() const { return deviceMac.UniqueId(); }
  const uSocketAddress& GetDestination() const { return destination; }
  const uMacAddress& GetDeviceMac() const { return deviceMac; }
  const uMacAddress& GetAdapterMac() const { return adapterMac; }
  uint32_t GetOpenFlags() const { return openFlags.load(std::memory_order_acquire); }
  bool IsLinked() const { return linked.load(std::memory_order_acquire); }
  // What the opening read.
  uint32_t GetStreamPacketSize() const { return streamPacketSize; }
  uDeviceWords GetDeviceWords() const { return deviceWords; }
  uint32_t GetTickFrequencyHigh() const { return tickFrequencyHigh; }
  uint32_t GetTickFrequencyLow() const { return tickFrequencyLow; }
  uint32_t GetCapability() const { return capability; }
  // The controller's local port and the listener's (0 without listener).
  uint16_t GetLocalPort();
  uint16_t GetEventPort();

  // pTqGigEEventObserver, on the listener's thread.
  void HandleDeviceEvent(uint32_t eventId) override;
  void HandleDeviceEvents(const uEventRecord* records, uint32_t count) override;
  // pTqGigEPnPObserver, on the controller's thread.
  void HandleLinkChange(int lost) override;

 private:
  // The final status of the request just made, translated; `queued` is what
  // the request itself returned.
  StatusCode Translate(StatusCode queued);
  // The steps of Open between enabling the controller and handing it the
  // expected privilege; the first failure is returned.
  StatusCode OpenSteps(uint32_t flags, uint32_t& expected);
  StatusCode OpenControl();
  StatusCode OpenMonitor(uint32_t& expected);
  // Bits 8-15 and 0-6 of 0x11020, and 0x12100 when bits 0-6 are 1.
  StatusCode ReadDeviceWord0();
  // The listener, and the camera's message channel aimed at it.
  StatusCode OpenEvents();
  // Registers per command the device takes: from its capability register
  // (read here once when the opening did not), then from its answers.
  uint32_t RegisterLimit();
  // `count` registers (count > 1) read into `raw` (network order) or written
  // from it, in pieces; `done` registers were covered.
  StatusCode ReadInPieces(uint32_t count, const uint32_t* addresses, uint32_t* raw,
                          uint32_t& done);
  StatusCode WriteInPieces(uint32_t count, const uint32_t* addresses, const uint32_t* raw,
                           uint32_t& done);

  uSocketAddress destination;
  uMacAddress deviceMac;
  uMacAddress adapterMac;
  std::atomic<uint32_t> openFlags{0};
  cTqGigEController* controller = nullptr;
  cTqGigEListener* listener = nullptr;
  cTqEvent event;
  std::atomic<bool> linked{false};
  // Image streaming's state word, cleared when the link is lost.
  std::atomic<uint32_t> streamState{0};
  uint32_t streamPacketSize = 1024;
  uDeviceWords deviceWords;
  uint32_t tickFrequencyHigh = 0;
  uint32_t tickFrequencyLow = 0;
  uint32_t capability = 0;
  bool capabilityKnown = false;  // capability read from the device
  uint32_t registerLimit = 0;    // registers per command; 0 until first needed
  pTqGigESessionObserver* transport;
};
