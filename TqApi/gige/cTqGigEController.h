// The command controller ("GvCtrler"): the one road from a session to its
// device. It serialises every request into one command at a time, retransmits
// unanswered commands, keeps the device's control privilege with heartbeats
// and reports a lost link to its observer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "TqApi/gige/TqIpConfigPacket.h"
#include "TqApi/gige/pTqGigEPnPObserver.h"
#include "TqApi/gige/uMacAddress.h"
#include "TqApi/gige/uSocketAddress.h"
#include "TqApi/runtime/cTqEvent.h"
#include "TqApi/runtime/cTqLocker.h"
#include "TqApi/runtime/cTqSignal.h"
#include "TqApi/runtime/cTqTimer.h"
#include "TqApi/runtime/pTqHandler.h"

class cTqGigECmdQueue;
class cTqPort;

class cTqGigEController : public pTqHandler {
 public:
  // How the controller addresses its device and flags its commands.
  enum class Mode {
    Camera,       // camera session addressed by its IP address
    CameraByMac,  // camera session through the limited broadcast, named by MAC
    Loader,       // boot-loader session
    // Boot-loader session whose loader expects its own acknowledge-required
    // flag (GvcpFlag::LoaderAckRequired) in place of the standard one.
    LoaderOwnAckFlag,
  };
  // What a command record asks of the device. Each kind has its rules in
  // one place in cTqGigEController.cpp ("command kinds"): its command and
  // acknowledge codes, when the acknowledge is awaited, how its datagram is
  // built and how an answer is taken.
  enum class CommandKind {
    RegisterRead,
    RegisterWrite,
    MemoryRead,
    MemoryWrite,
    PacketResend,
    VendorAction,
    VendorStatus,
    Custom,  // any command code; the requester names the codes
    IpConfigGet,
    IpConfigSet,
  };
  // Ids of the signalers on the controller's loop.
  static constexpr int32_t retryTimerId = 10;
  static constexpr int32_t heartbeatTimerId = 11;
  static constexpr int32_t portId = 12;
  static constexpr int32_t wakeSignalId = 13;
  // Types of the heartbeat-timing messages handled on the controller's thread.
  static constexpr int32_t messageSetRetries = 10;
  static constexpr int32_t messageSetHeartbeatTimeout = 11;
  static constexpr int32_t messageSetHeartbeatPeriod = 12;

  static constexpr uint32_t defaultRetries = 7;
  static constexpr uint32_t defaultHeartbeatPeriod = 750;  // ms
  static constexpr uint32_t acknowledgeTimeout = 200;      // ms per transmission
  static constexpr uint32_t heartbeatMarginBase = 1500;    // ms added to the retry time
  static constexpr uint8_t maxBurst = 10;                  // commands per tick or signal
  static constexpr int resendPriority = 128;
  static constexpr int heartbeatPriority = 255;

  // One submitted command. The requester makes it with MakeCommand; the
  // outgoing data is copied in, so a command nobody waits for does not depend
  // on the caller's buffers. Reply pointers are written only for a requester
  // that waits.
  struct uCommand {
    CommandKind kind = CommandKind::RegisterRead;
    uint16_t command = 0;
    uint16_t acknowledge = 0;  // 0: no acknowledge is awaited
    int priority = 0;
    // Register: number of registers (updated from the acknowledge); memory:
    // number of bytes.
    uint16_t count = 0;
    // Vendor, custom: payload bytes in `data`.
    uint32_t size = 0;
    uint32_t address = 0;        // memory address (host order)
    uint32_t* values = nullptr;  // register read: values out, network order
    void* reply = nullptr;       // memory read, vendor, custom, IP configuration get
    uint32_t replySize = 0;
    uint32_t code = 0;                // vendor action or status code
    uint8_t flags = 0;                // custom: the caller's flag bits
    uint32_t* replyLength = nullptr;  // custom: the acknowledge's payload length
    cTqEvent* event = nullptr;        // none: fire and forget
    uint16_t blockId = 0;             // packet resend (stream channel is always 0)
    uint32_t firstPacketId = 0;
    uint32_t lastPacketId = 0;
    // Register read: addresses; register write: addresses then values
    // (network order); memory write, vendor, custom: payload bytes (Bytes());
    // IP configuration: the 40-byte block in host order.
    uint32_t data[135] = {};

    uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(data); }
    const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(data); }
    static constexpr size_t capacity = 135 * sizeof(uint32_t);
  };

  // Ports on the adapter `adapter` (every interface when it is all zero). No
  // destination: 255.255.255.255 port 3956. Failures go to `status`.
  cTqGigEController(Mode mode, const uSocketAddress* destination, const uMacAddress& camera,
                    const uMacAddress& adapter, pTqGigEPnPObserver* observer);
  // No destination, port on every interface.
  cTqGigEController(Mode mode, const uMacAddress& camera, pTqGigEPnPObserver* observer);
  // Stops the thread if the owner has not; releases every queued requester
  // with GvcpStatus::NO_MSG.
  ~cTqGigEController() override;

  // Requests, from any thread but the controller's own. With an event the
  // caller waits until the command has ended and gets the wait's result
  // (StatusOk); the command's final status (a protocol status,
  // GvcpStatus::NO_MSG or GvcpStatus::NOT_BUILT) is then the event's value, to
  // be translated with GvcpStatusToStatus. Without an event the command is
  // queued and StatusOk returned at once. Register and memory requests and
  // resends are refused with StatusAborted unless the controller is alive and
  // enabled; every request is refused with StatusPlatformFailure once the
  // thread stops.
  //
  // Register values travel in network order both ways; `count` comes back as
  // the number of values received (read) or registers written.
  StatusCode RequestRegRead(const uint32_t* addresses, uint32_t* values, uint8_t& count,
                            cTqEvent* event);
  StatusCode RequestRegRead(const uint32_t* addresses, uint32_t* values, uint8_t& count,
                            cTqEvent* event, int priority);
  StatusCode RequestRegWrite(const uint32_t* addresses, const uint32_t* values, uint8_t& count,
                             cTqEvent* event);
  StatusCode RequestMemRead(const uint32_t* address, void* buffer, uint16_t size, cTqEvent* event);
  StatusCode RequestMemWrite(const uint32_t* address, const void* data, uint16_t size,
                             cTqEvent* event);
  // Never waits, never acknowledged.
  StatusCode RequestResend(uint16_t blockId, uint32_t firstPacketId, uint32_t lastPacketId);
  // Vendor action; acknowledged only when an event is given.
  StatusCode RequestAction(uint32_t action, const void* data, uint32_t size, void* reply,
                           uint32_t replySize, cTqEvent* event);
  // Vendor status; always acknowledged (and retried).
  StatusCode RequestStatus(uint32_t code, void* reply, uint32_t replySize, cTqEvent* event);
  // Any command; `acknowledge` is awaited only when an event is given. `flags`
  // are added to the header (in Mode::LoaderOwnAckFlag an AckRequired becomes
  // LoaderAckRequired).
  StatusCode RequestCustom(uint16_t command, uint16_t acknowledge, uint8_t flags,
                           const void* payload, uint32_t size, void* reply, uint32_t replySize,
                           uint32_t* replyLength, cTqEvent* event);
  // The camera's MAC is put into the block by the controller.
  StatusCode RequestIPConfigGet(uIpConfigPayload* block, cTqEvent* event);
  StatusCode RequestIPConfigSet(const uIpConfigPayload* block, cTqEvent* event);

  // Enabling also clears the expected privilege.
  void Enable(bool on);
  bool IsEnabled();
  bool IsAlive();
  // The privilege register value (host order) the heartbeat of Mode::Camera must
  // keep reading; 0 = not checked.
  void SetExpectedPrivilege(uint32_t value);
  uint32_t GetExpectedPrivilege();

  // Heartbeat timing, worked out on the controller's thread (or at once
  // when the thread does not run). SetHeartbeatTimeout returns the time-out
  // the device must be given; SetHeartbeatPeriod the period that results.
  StatusCode SetRetries(uint32_t retries);
  uint32_t SetHeartbeatTimeout(uint32_t milliseconds);
  uint32_t SetHeartbeatPeriod(uint32_t milliseconds);
  uint32_t GetRetries();
  uint32_t GetHeartbeatTimeout();
  uint32_t GetComputedPeriod();
  uint32_t GetHeartbeatPeriod();

  // The local UDP port (host order); 0 without a port.
  uint16_t GetLocalPort() const;
  Mode GetMode() const { return mode; }

 protected:
  StatusCode Starting() override;
  StatusCode Ending(StatusCode status) override;
  void HandleData(int32_t id) override;
  void HandleTick(int32_t id) override;
  void HandleSignal(int32_t id) override;
  void HandleMessage(cTqMessage* message) override;
  void DiscardMessage(cTqMessage* message) override;

 private:
  void Construct(const uSocketAddress* destination, const uMacAddress& adapter);
  // The one factory of command records: a record of `kind` with the command
  // and acknowledge codes of its rules (the acknowledge only when it is
  // awaited: always, never, or when the requester waits, as the kind says),
  // the requester's event and the queue priority. The requester adds the
  // data; a custom command's codes are its own. nullptr without memory.
  static uCommand* MakeCommand(CommandKind kind, cTqEvent* event, int priority = 0);
  // The same for a record that is not allocated (the built-in heartbeat).
  static void ShapeCommand(uCommand& command, CommandKind kind, cTqEvent* event, int priority);
  // Queues a request and wakes the thread. On failure the record is freed;
  // on success it is the controller's, unless it has an event: then the
  // caller waits on it (Await) and frees it.
  StatusCode Submit(uCommand* command, bool needsLink);
  // Waits for a submitted record with an event; StatusOk when the record
  // ended (the caller reads and frees it). Looks for the end briefly before
  // it sleeps. Touches only the record's event, so the wait asks nothing of
  // the controller's lifetime.
  static StatusCode Await(uCommand* command);
  // Submit, then for a command with an event wait for its end and free it;
  // count, when given, receives the number of registers the reply carried.
  StatusCode SubmitAndRelease(uCommand* command, bool needsLink, uint8_t* count = nullptr);

  void NextCommand();
  void HandleCommand(uCommand* command);
  // Builds the datagram by the rules of the record's kind.
  StatusCode PrepareCommand(uCommand& command);
  void SendCommand();
  void CompleteCommand(size_t length, const uSocketAddress& source);
  // An answer by the rules of the record's kind: StatusOk takes it (for a
  // successful answer, its data into the record); anything else leaves the
  // command waiting, the answer not being the one awaited.
  StatusCode AckCommand(uCommand& command, const uint8_t* payload, size_t length);
  StatusCode NackCommand(uCommand& command, const uint8_t* payload, size_t length);
  void DiscardCommand(uint32_t finalStatus, bool checkLink);
  void LoseLink();
  // Ends every queued record with GvcpStatus::NO_MSG.
  void FlushQueue();
  static void EndRecord(uCommand* command, uint32_t finalStatus, const uCommand* builtIn);
  void HeartbeatTick();
  void RetryTick();
  // The three timing messages; `onThread` restarts a running heartbeat timer.
  uint32_t ApplyTiming(int32_t type, uint32_t value, bool onThread);
  uint32_t DeliverTiming(int32_t type, uint32_t value);
  int64_t Margin() const;

  const Mode mode;
  bool enabled = false;
  uSocketAddress destination;
  // Acknowledges are taken only from `destination`'s address when it names
  // one device; through a broadcast any device may answer and the MAC inside
  // vendor and IP-configuration payloads tells them apart.
  bool unicast = false;
  uMacAddress camera;
  cTqPort* port = nullptr;
  cTqTimer retryTimer{retryTimerId};
  cTqTimer heartbeatTimer{heartbeatTimerId};
  cTqSignal wakeSignal{wakeSignalId};
  cTqGigECmdQueue* commands = nullptr;
  // Guards the queue, the flags and the timing values; innermost, never held
  // across a wait or a call out of the controller.
  cTqLocker control;

  // Controller thread only.
  uint16_t requestId = 1;
  uint32_t attempts = 0;
  bool inFlight = false;
  uint32_t burst = 0;
  uint8_t* sendBuffer = nullptr;
  uint8_t* receiveBuffer = nullptr;
  size_t sendLength = 0;
  size_t receiveLength = 0;
  uCommand* current = nullptr;
  uCommand heartbeat;
  uint32_t privilegeValue = 0;  // network order
  uint8_t ipKeepalive[IpConfigPayloadSize] = {};

  // Under `control`.
  uint32_t retries = defaultRetries;
  uint32_t heartbeatPeriod = defaultHeartbeatPeriod;
  uint32_t heartbeatTimeout = 0;
  uint32_t computedPeriod = 0;
  uint32_t expectedPrivilege = 0;
  bool alive = true;

  pTqGigEPnPObserver* observer;
};
