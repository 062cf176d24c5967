// The "GvDiscoverer" worker: knows which GigE devices exist. It broadcasts
// discovery once a second on every adapter, pings the devices no session
// watches, seeks a device by address, sets a device's IP by MAC and hears
// boot announcements while capture is on; every change goes to one observer.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "TqApi/gige/TqDiscoveryPacket.h"
#include "TqApi/gige/TqGvcpHeaders.h"
#include "TqApi/gige/cTqGigEDeviceMap.h"
#include "TqApi/gige/cTqPort.h"
#include "TqApi/gige/cTqPortMap.h"
#include "TqApi/gige/pTqGigEDiscovererObserver.h"
#include "TqApi/gige/uMacAddress.h"
#include "TqApi/gige/uSocketAddress.h"
#include "TqApi/runtime/cTqTimer.h"
#include "TqApi/runtime/pTqWorker.h"

class cTqGigEDiscoverer : public pTqWorker {
 public:
  // Signaler ids of the discoverer's loop.
  static constexpr int32_t PollTimerId = 1001;
  static constexpr int32_t DiscoveryPortId = cTqPortMap::PortId;  // 1002, adapter ports too
  static constexpr int32_t PingTimerId = 1003;
  static constexpr int32_t SeekTimerId = 1004;
  static constexpr int32_t CapturePortId = 1005;

  // Message types of its queue.
  static constexpr int32_t MessagePoll = 1;
  static constexpr int32_t MessageSeek = 2;          // param: on
  static constexpr int32_t MessageCapture = 3;       // apply the last SetCapture; param: on
  static constexpr int32_t MessageForceAddress = 4;  // data: uForceAddress, then the MAC text

  // The schedule.
  static constexpr uint32_t PollPeriod = 1000;          // ms, periodic discovery
  static constexpr uint32_t QuietRefreshPeriod = 1300;  // ms, port-map refresh when not periodic
  static constexpr uint32_t PingPeriod = 250;           // ms
  static constexpr uint32_t SeekPeriod = 250;           // ms
  static constexpr uint32_t RefreshEveryRounds = 3;     // port-map refresh every third round
  static constexpr uint8_t GoneAfterMissedRounds = 3;   // gone at the fourth silent round
  // A device known from announcements alone that nothing holds is forgotten
  // after this many poll rounds without one (a loader repeats its
  // announcement every quarter second during its boot window).
  static constexpr uint8_t AnnouncedRounds = 5;
  static constexpr uint8_t UnreachableAfterPings = 4;  // not reachable after four lost pings
  static constexpr uint32_t PingRoundsPerPing = 4;     // a fresh ping every fourth ping round

  // How a device's ping goes out: it reads the MAC's lower word (the id) and
  // the control channel privilege register. Reading several registers in one command
  // is optional for devices: the two registers go in one command to devices
  // known to take it, one command each to those known not to, and a device
  // not known yet gets the one command and a read of its capability
  // register. Every command carries a request id of its own (never 0), by
  // which the answers of the one-register forms are told apart.
  enum ePingForm : uint8_t {
    PingProbing = 0,   // both registers at once, then the capability register
    PingTogether = 1,  // both registers at once
    PingSingly = 2,    // the MAC register, then the privilege register
  };

  // The addresses of an IP setting by MAC, network order, as
  // MessageForceAddress carries them ahead of the MAC text.
  struct uForceAddress {
    uint32_t address;
    uint32_t mask;
    uint32_t gateway;
  };

  // `periodic`: broadcast discovery once a second; `subnet`: send it to each
  // adapter's directed broadcast instead of 255.255.255.255. The first
  // failing member's status becomes the discoverer's.
  cTqGigEDiscoverer(pTqGigEDiscovererObserver* observer, bool periodic, bool subnet);
  ~cTqGigEDiscoverer() override;

  // The device's address, network order; StatusNoDevice when unknown.
  StatusCode GetAddr(uint32_t id, uint32_t& address);
  // What a session to the device is built on: where to send (the device's
  // own address when reachable through a known adapter, else the limited
  // broadcast), the device's MAC, the adapter to use (zero: any) and the
  // announcement flag. StatusNoDevice when unknown.
  StatusCode GetDevice(uint32_t id, uSocketAddress& destination, uMacAddress& deviceMac,
                       uMacAddress& adapterMac, bool& announceFlag);
  // A copy of the 248 bytes of discovery data (numeric fields in host order).
  StatusCode GetDiscovery(uint32_t id, uDiscoveryData& data);
  bool IsReachable(uint32_t id);
  // The transport clears watch while a session holds the device and sets it
  // again when it drops the session; `forget` (with watch) makes the device
  // absent and unreachable until it answers again. StatusNoDevice when
  // unknown.
  StatusCode SetWatch(uint32_t id, bool watch, bool forget);
  // Seek the device at `address` (network order) on port 3956, or stop
  // seeking. Always StatusOk except StatusNoResources when the target cannot
  // be built.
  StatusCode SeekDevice(uint32_t address, bool on);
  // Boot-announcement capture on or off. Switching on binds the capture port
  // (UDP 3956 on every interface) on the calling thread and hands it to the
  // discoverer's thread; it fails with the port's refusal (StatusInUse when
  // another socket holds the port without sharing it, StatusNetworkFailure
  // for other network failures). Either way StatusNoResources when the
  // message cannot be made, StatusNoMore when it cannot be posted.
  StatusCode SetCapture(bool on);
  // Broadcast new IP settings (network order) to the device with that MAC
  // ("02:54:51:00:00:01"): StatusOk, or StatusNoResources when the message
  // cannot be made.
  StatusCode ForceAddress(const char* macText, uint32_t address, uint32_t mask, uint32_t gateway);

  // The locked table, for the transport's walks and for tests.
  cTqGigEDeviceMap& Devices() { return deviceMap; }
  // Whether the boot-announcement port is open (discoverer's thread, tests).
  bool IsCapturing() const { return capturing.load(std::memory_order_acquire); }
  // Entries of the device map (tests watch it stay bounded).
  uint32_t DeviceCount();
  // Forgets a device known from boot announcements alone (its capture
  // failed); a device that answered discovery or that a session holds stays.
  void ForgetAnnounced(uint32_t id);

 protected:
  StatusCode Starting() override;
  StatusCode Ending(StatusCode status) override;
  StatusCode HandleMessage(cTqMessage* message) override;
  StatusCode HandleData(int32_t id) override;
  StatusCode HandleTick(int32_t id) override;
  // Neither a failed wait nor a failed message ends the discoverer's loop.
  StatusCode HandleError(StatusCode status) override;

 private:
  struct uReport {
    uint32_t event;
    uint32_t id;
    uint32_t argument;
  };
  using tReports = std::vector<uReport>;

  void DoPooling();
  // One poll round of the announced-only devices' ages.
  void AgeAnnounced();
  void RefreshPorts();
  void PingRound();
  void SendSeek();
  void SwitchSeek(bool on);
  // Applies captureWanted, attaching the offered port or closing ours.
  void SwitchCapture();
  void SendForceAddress(const cTqMessage& message);
  // One datagram from `port`, if one waits; false when none did.
  bool HandleAnswer(cTqPort& port);
  // A seek answered in full: the device's entry from the SeekRegisters'
  // values (network order, in the order sent).
  void HandleSeeking(const uSocketAddress& sender, const uGvcpAckHeader& header,
                     const uint32_t (&values)[SeekRegisterCount], cTqPort& port);
  void HandlePong(const uSocketAddress& sender, size_t length);
  // Any READREG_ACK on a discovery port: a seek's, or a ping's.
  void HandleRegisterAnswer(const uSocketAddress& sender, const uGvcpAckHeader& header,
                            std::span<const uint8_t> payload, cTqPort& port);
  // False when the answer is none of the last seek's commands.
  bool HandleSeekAnswer(const uSocketAddress& sender, const uGvcpAckHeader& header,
                        std::span<const uint8_t> payload, cTqPort& port);
  void HandlePingAnswer(const uSocketAddress& sender, const uGvcpAckHeader& header,
                        std::span<const uint8_t> payload, size_t length);
  // The ping of one device, in its form (under the device-map lock).
  void SendPing(cTqGigEDeviceMap::uDevice& device);
  // Any answer of the device to its ping: it is reachable.
  static void MarkReachable(cTqGigEDeviceMap::uDevice& device, uint32_t id,
                            const uSocketAddress& sender, tReports& reports);
  // The next request id of the discoverer's counter (never 0).
  uint16_t NextId();
  void HandleSpying();
  void UpdateDevice(const uSocketAddress& sender, const uGvcpAckHeader& header,
                    const uDiscoveryData& data, bool seeked, cTqPort& port);
  void ArmPings();
  // Sends the buffer's first `length` bytes from every adapter port to `to`,
  // or with `directed` (and subnet on) to each adapter's directed broadcast.
  // On an old system the sends are spaced by 1 ms.
  void SendOnAdapters(const uSocketAddress& to, size_t length, bool directed);
  // Adds an event to `reports` (allocation failures lose only the report).
  static void Note(tReports& reports, uint32_t event, uint32_t id, uint32_t argument);
  // Tells the observer, with the device-map lock released.
  void Report(const tReports& reports);

  pTqGigEDiscovererObserver* observer;
  bool periodic;
  bool subnet;
  cTqGigEDeviceMap deviceMap;
  cTqPortMap portMap;
  cTqTimer pollTimer{PollTimerId};
  cTqTimer pingTimer{PingTimerId};
  cTqTimer seekTimer{SeekTimerId};
  cTqPort* discoveryPort = nullptr;
  cTqPort* capturePort = nullptr;
  uint8_t* buffer = nullptr;  // GvcpMaxDatagram bytes; every packet built or received
  uSocketAddress broadcast;
  std::optional<uSocketAddress> seekTarget;  // under the device-map lock
  // Under the device-map lock: what the last SetCapture asked for, and the
  // port it bound for the discoverer's thread to take.
  bool captureWanted = false;
  cTqPort* offeredPort = nullptr;
  uint16_t requestId = 1;
  // The seek in pieces (discoverer's thread, under the device-map lock):
  // what the target answered so far, how many registers it takes per command
  // (0: not known; the first seeks ask for all 22 at once and for the
  // capability register), and the commands of the last send.
  struct uSeekPiece {
    uint16_t id;
    uint8_t first;
    uint8_t count;
  };
  uint32_t seekValues[SeekRegisterCount] = {};
  uint32_t seekHave = 0;  // bit i: register i answered
  uint8_t seekLimit = 0;
  uint16_t seekCapabilityId = 0;
  bool seekDone = false;
  uSeekPiece seekPieces[SeekRegisterCount] = {};
  uint32_t seekPieceCount = 0;
  uint32_t pingRounds = 0;
  uint32_t pollRounds = 1;
  bool oldSystem = false;
  std::atomic<bool> capturing{false};
};
