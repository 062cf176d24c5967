// cTqGigEController: requests are queued under the controller's lock by any
// thread; building, sending, receiving, retries, heartbeats and link-loss
// handling all happen on the controller's own thread.
#include "TqApi/gige/cTqGigEController.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <new>
#include <optional>
#include <span>
#include <thread>

#include "TqApi/api/cTqTraceScope.h"
#include "TqApi/gige/TqBootstrapRegisters.h"
#include "TqApi/gige/TqGvcpAcknowledge.h"
#include "TqApi/gige/TqGvcpCodes.h"
#include "TqApi/gige/TqGvcpHeaders.h"
#include "TqApi/gige/TqGvcpRequestId.h"
#include "TqApi/gige/TqGvcpStatus.h"
#include "TqApi/gige/TqNet.h"
#include "TqApi/gige/TqPacketResendPacket.h"
#include "TqApi/gige/TqRegisterPackets.h"
#include "TqApi/gige/TqVendorPacket.h"
#include "TqApi/gige/cTqGigECmdQueue.h"
#include "TqApi/gige/cTqPort.h"
#include "TqApi/runtime/cTqLookAllowance.h"
#include "TqApi/runtime/cTqMessage.h"

namespace {

// The loader's state word: the heartbeat of the loader modes reads it.
constexpr uint32_t loaderStateStatus = 17;

uint32_t Saturate(int64_t value) {
  if (value < 0) return 0;
  if (value > 0xFFFFFFFFll) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(value);
}

bool IsMulticast(uint32_t hostAddress) {
  return (hostAddress >> 28) == 0xE;
}

// ------------------------------------------------------------ command kinds
//
// Everything a kind of command needs, in one place: its codes, when its
// acknowledge is awaited, how its datagram is built and how an answer is
// taken. A new kind is a value of CommandKind, a section here with its row in
// RulesOf, and the Request function that makes it with MakeCommand.

using uCommand = cTqGigEController::uCommand;
using Mode = cTqGigEController::Mode;
using CommandKind = cTqGigEController::CommandKind;

// When a kind's acknowledge is awaited. A command that awaits none ends as
// soon as it is sent and its datagram asks for no acknowledge.
enum class Awaited { Always, WhenWaitedFor, Never };

// What building a datagram needs besides the record.
struct uBuildFrame {
  std::span<uint8_t> out;
  uint8_t flags;  // the mode's acknowledge-required flag; 0 when none is awaited
  uint16_t requestId;
  const uMacAddress& camera;
  Mode mode;
};

// The length of the datagram built, 0 when the record cannot be sent (it
// then ends with NOT_BUILT).
using tBuild = size_t (*)(const uCommand&, const uBuildFrame&);
// StatusOk takes the answer; anything else leaves the command waiting for
// another one (the answer was not for this command, or unreadable).
using tTake = StatusCode (*)(uCommand&, std::span<const uint8_t> payload,
                             const uMacAddress& camera);

StatusCode TakeAnyError(uCommand&, std::span<const uint8_t>, const uMacAddress&) {
  return StatusOk;
}

struct uKindRules {
  uint16_t command;      // 0: the requester names it (custom commands)
  uint16_t acknowledge;  // likewise
  Awaited awaited;
  tBuild build;
  tTake accept;  // a successful answer: its data into the record
  // An answer with an error status; by default it ends the command with that
  // status.
  tTake refuse = TakeAnyError;
};

StatusCode AcceptWithoutData(uCommand&, std::span<const uint8_t>, const uMacAddress&) {
  return StatusOk;
}

// Register read: up to ReadRegMaxCount addresses out, one value back for each.

size_t BuildRegisterRead(const uCommand& c, const uBuildFrame& f) {
  if (c.count > ReadRegMaxCount) return 0;
  return BuildReadRegCommand(f.out, f.flags, f.requestId,
                             std::span<const uint32_t>(c.data, c.count));
}

StatusCode AcceptRegisterRead(uCommand& c, std::span<const uint8_t> payload, const uMacAddress&) {
  // Never more than asked for: the requester's array holds that many.
  const size_t n = std::min<size_t>(payload.size() / 4, c.count);
  if (c.values != nullptr) ReadRegAckValues(payload, std::span<uint32_t>(c.values, n));
  c.count = static_cast<uint16_t>(n);
  return StatusOk;
}

constexpr uKindRules registerRead{
    .command = GvcpCode::READREG_CMD,
    .acknowledge = GvcpCode::READREG_ACK,
    .awaited = Awaited::Always,
    .build = BuildRegisterRead,
    .accept = AcceptRegisterRead,
};

// Register write: addresses then values out; the answer says how many were
// written.

size_t BuildRegisterWrite(const uCommand& c, const uBuildFrame& f) {
  if (c.count > WriteRegMaxCount) return 0;
  return BuildWriteRegCommand(f.out, f.flags, f.requestId,
                              std::span<const uint32_t>(c.data, c.count),
                              std::span<const uint32_t>(c.data + c.count, c.count));
}

StatusCode AcceptRegisterWrite(uCommand& c, std::span<const uint8_t> payload, const uMacAddress&) {
  uint16_t index = 0;
  if (ReadWriteRegAckIndex(payload, index) && index != c.count)
    c.count = static_cast<uint16_t>(std::min<uint32_t>(index + 1u, c.count));
  return StatusOk;
}

constexpr uKindRules registerWrite{
    .command = GvcpCode::WRITEREG_CMD,
    .acknowledge = GvcpCode::WRITEREG_ACK,
    .awaited = Awaited::Always,
    .build = BuildRegisterWrite,
    .accept = AcceptRegisterWrite,
};

// Memory read: an address and a length out, the bytes back.

size_t BuildMemoryRead(const uCommand& c, const uBuildFrame& f) {
  return BuildReadMemCommand(f.out, f.flags, f.requestId, c.address, c.count);
}

StatusCode AcceptMemoryRead(uCommand& c, std::span<const uint8_t> payload, const uMacAddress&) {
  uint32_t address = 0;
  std::span<const uint8_t> data;
  if (!ReadMemAckData(payload, address, data)) return StatusSizeOutOfRange;
  const size_t n = std::min<size_t>(data.size(), c.count);
  if (c.reply != nullptr && n != 0) std::memcpy(c.reply, data.data(), n);
  return StatusOk;
}

constexpr uKindRules memoryRead{
    .command = GvcpCode::READMEM_CMD,
    .acknowledge = GvcpCode::READMEM_ACK,
    .awaited = Awaited::Always,
    .build = BuildMemoryRead,
    .accept = AcceptMemoryRead,
};

// Memory write: an address and the bytes out.

size_t BuildMemoryWrite(const uCommand& c, const uBuildFrame& f) {
  if (c.count > WriteMemMaxSize) return 0;
  return BuildWriteMemCommand(f.out, f.flags, f.requestId, c.address,
                              std::span<const uint8_t>(c.Bytes(), c.count));
}

constexpr uKindRules memoryWrite{
    .command = GvcpCode::WRITEMEM_CMD,
    .acknowledge = GvcpCode::WRITEMEM_ACK,
    .awaited = Awaited::Always,
    .build = BuildMemoryWrite,
    .accept = AcceptWithoutData,
};

// Packet resend on the stream channel: never acknowledged.

size_t BuildPacketResend(const uCommand& c, const uBuildFrame& f) {
  return BuildPacketResendCommand(f.out, f.requestId, c.blockId, c.firstPacketId, c.lastPacketId);
}

StatusCode AcceptNothing(uCommand&, std::span<const uint8_t>, const uMacAddress&) {
  return StatusUnexpected;
}

constexpr uKindRules packetResend{
    .command = GvcpCode::PACKETRESEND_CMD,
    .acknowledge = 0,
    .awaited = Awaited::Never,
    .build = BuildPacketResend,
    .accept = AcceptNothing,
};

// Vendor action and vendor status: the answer must name our camera and carry
// no more than the requester's reply holds.

StatusCode TakeVendorReply(uCommand& c, StatusCode checked, std::span<const uint8_t> reply) {
  if (checked != StatusOk) return checked;
  const size_t n = std::min<size_t>(reply.size(), c.replySize);
  if (c.reply != nullptr && n != 0) std::memcpy(c.reply, reply.data(), n);
  return StatusOk;
}

size_t BuildVendorAction(const uCommand& c, const uBuildFrame& f) {
  if (c.size > VendorActionMaxData) return 0;
  return BuildVendorActionCommand(f.out, f.flags, f.requestId, f.camera, c.code,
                                  std::span<const uint8_t>(c.Bytes(), c.size));
}

StatusCode AcceptVendorAction(uCommand& c, std::span<const uint8_t> payload,
                              const uMacAddress& camera) {
  std::span<const uint8_t> reply;
  return TakeVendorReply(c, CheckVendorActionAck(payload, c.replySize, camera, reply), reply);
}

constexpr uKindRules vendorAction{
    .command = GvcpCode::VENDOR_ACTION_CMD,
    .acknowledge = GvcpCode::VENDOR_ACTION_ACK,
    .awaited = Awaited::WhenWaitedFor,
    .build = BuildVendorAction,
    .accept = AcceptVendorAction,
};

size_t BuildVendorStatus(const uCommand& c, const uBuildFrame& f) {
  return BuildVendorStatusCommand(f.out, f.flags, f.requestId, f.camera, c.code);
}

StatusCode AcceptVendorStatus(uCommand& c, std::span<const uint8_t> payload,
                              const uMacAddress& camera) {
  std::span<const uint8_t> reply;
  return TakeVendorReply(c, CheckVendorStatusAck(payload, c.replySize, camera, reply), reply);
}

constexpr uKindRules vendorStatus{
    .command = GvcpCode::VENDOR_STATUS_CMD,
    .acknowledge = GvcpCode::VENDOR_STATUS_ACK,
    .awaited = Awaited::Always,
    .build = BuildVendorStatus,
    .accept = AcceptVendorStatus,
};

// Custom: any command code with the requester's payload and flag bits (in
// Mode::LoaderOwnAckFlag its AckRequired moves to LoaderAckRequired); the
// answer's payload is handed back as it came.

size_t BuildCustom(const uCommand& c, const uBuildFrame& f) {
  if (c.size > GvcpMaxPayload) return 0;
  const uint8_t own = f.mode == Mode::LoaderOwnAckFlag ? GvcpLoaderOwnAckFlags(c.flags) : c.flags;
  return BuildGvcpCommand(f.out, static_cast<uint8_t>(f.flags | own), c.command, f.requestId,
                          std::span<const uint8_t>(c.Bytes(), c.size));
}

StatusCode AcceptCustom(uCommand& c, std::span<const uint8_t> payload, const uMacAddress&) {
  if (c.replyLength != nullptr) *c.replyLength = static_cast<uint32_t>(payload.size());
  const size_t n = std::min<size_t>(c.replySize, payload.size());
  if (c.reply != nullptr && n != 0) std::memcpy(c.reply, payload.data(), n);
  return StatusOk;
}

constexpr uKindRules custom{
    .command = 0,
    .acknowledge = 0,
    .awaited = Awaited::WhenWaitedFor,
    .build = BuildCustom,
    .accept = AcceptCustom,
};

// IP configuration get and set: addressed by MAC, possibly through a
// broadcast, so every answer, an error too, must carry our camera's MAC:
// another camera's answer is not ours.

StatusCode RefuseOtherCamera(uCommand&, std::span<const uint8_t> payload,
                             const uMacAddress& camera) {
  uIpConfigPayload block;
  return CheckIpConfigAck(payload, camera, block) != StatusOk ? StatusNoMore : StatusOk;
}

size_t BuildIpConfigGet(const uCommand&, const uBuildFrame& f) {
  return BuildIpConfigGetCommand(f.out, f.flags, f.requestId, f.camera);
}

StatusCode AcceptIpConfigGet(uCommand& c, std::span<const uint8_t> payload,
                             const uMacAddress& camera) {
  uIpConfigPayload block;
  StatusCode r = CheckIpConfigAck(payload, camera, block);
  if (r != StatusOk) return r;
  if (c.reply != nullptr) std::memcpy(c.reply, &block, IpConfigPayloadSize);
  return StatusOk;
}

constexpr uKindRules ipConfigGet{
    .command = GvcpCode::IPCONFIG_GET_CMD,
    .acknowledge = GvcpCode::IPCONFIG_GET_ACK,
    .awaited = Awaited::WhenWaitedFor,
    .build = BuildIpConfigGet,
    .accept = AcceptIpConfigGet,
    .refuse = RefuseOtherCamera,
};

// The block travels in host order in the record; the camera's MAC is put in
// here, whatever the requester gave.
size_t BuildIpConfigSet(const uCommand& c, const uBuildFrame& f) {
  uIpConfigPayload block;
  std::memcpy(&block, c.Bytes(), IpConfigPayloadSize);
  block.reserved = 0;
  block.macHigh = f.camera.High();
  block.macLow = f.camera.Low();
  return BuildIpConfigCommand(f.out, GvcpCode::IPCONFIG_SET_CMD, f.flags, f.requestId, block);
}

StatusCode AcceptIpConfigSet(uCommand&, std::span<const uint8_t> payload,
                             const uMacAddress& camera) {
  uIpConfigPayload block;
  return CheckIpConfigAck(payload, camera, block);
}

constexpr uKindRules ipConfigSet{
    .command = GvcpCode::IPCONFIG_SET_CMD,
    .acknowledge = GvcpCode::IPCONFIG_SET_ACK,
    .awaited = Awaited::WhenWaitedFor,
    .build = BuildIpConfigSet,
    .accept = AcceptIpConfigSet,
    .refuse = RefuseOtherCamera,
};

// A record whose kind is none of the above is never built.
size_t BuildNothing(const uCommand&, const uBuildFrame&) {
  return 0;
}

constexpr uKindRules unknownKind{
    .command = 0,
    .acknowledge = 0,
    .awaited = Awaited::Never,
    .build = BuildNothing,
    .accept = AcceptNothing,
};

// No default: the compiler names a kind left without its rules.
const uKindRules& RulesOf(CommandKind kind) {
  switch (kind) {
    case CommandKind::RegisterRead:
      return registerRead;
    case CommandKind::RegisterWrite:
      return registerWrite;
    case CommandKind::MemoryRead:
      return memoryRead;
    case CommandKind::MemoryWrite:
      return memoryWrite;
    case CommandKind::PacketResend:
      return packetResend;
    case CommandKind::VendorAction:
      return vendorAction;
    case CommandKind::VendorStatus:
      return vendorStatus;
    case CommandKind::Custom:
      return custom;
    case CommandKind::IpConfigGet:
      return ipConfigGet;
    case CommandKind::IpConfigSet:
      return ipConfigSet;
  }
  return unknownKind;
}

}  // namespace

cTqGigEController::cTqGigEController(Mode mode, const uSocketAddress* destination,
                                     const uMacAddress& camera, const uMacAddress& adapter,
                                     pTqGigEPnPObserver* observer)
    : mode(mode), camera(camera), observer(observer) {
  TQ_TRACE("cTqGigEController::cTqGigEController");
  Construct(destination, adapter);
}

cTqGigEController::cTqGigEController(Mode mode, const uMacAddress& camera,
                                     pTqGigEPnPObserver* observer)
    : cTqGigEController(mode, nullptr, camera, uMacAddress{}, observer) {}

void cTqGigEController::Construct(const uSocketAddress* given, const uMacAddress& adapter) {
  SetName("GvCtrler");

  ShapeCommand(heartbeat, CommandKind::RegisterRead, nullptr, heartbeatPriority);
  heartbeat.count = 1;
  heartbeat.data[0] = BootstrapRegister::Privilege;
  heartbeat.values = &privilegeValue;

  if (status != StatusOk) return;
  for (StatusCode s :
       {control.status, retryTimer.status, heartbeatTimer.status, wakeSignal.status}) {
    if (s != StatusOk) {
      status = s;
      return;
    }
  }
  commands = new (std::nothrow) cTqGigECmdQueue;
  if (commands == nullptr) {
    status = StatusNoResources;
    return;
  }
  if (commands->status != StatusOk) {
    status = commands->status;
    return;
  }
  sendBuffer = new (std::nothrow) uint8_t[GvcpMaxDatagram]();
  receiveBuffer = new (std::nothrow) uint8_t[GvcpMaxDatagram]();
  if (sendBuffer == nullptr || receiveBuffer == nullptr) {
    status = StatusNoResources;
    return;
  }
  port = adapter.IsZero() ? new (std::nothrow) cTqPort(portId, 0)
                          : new (std::nothrow) cTqPort(portId, adapter, 0);
  if (port == nullptr) {
    status = StatusNoResources;
    return;
  }
  if (port->status != StatusOk) {
    status = port->status;
    return;
  }
  if (given != nullptr) {
    destination = *given;
  } else {
    std::optional<uSocketAddress> broadcast = MakeAddress(GvcpPort, LimitedBroadcast);
    if (!broadcast) {
      status = StatusNetworkFailure;
      return;
    }
    destination = *broadcast;
  }
  const uint32_t to = destination.Address();
  unicast = to != LimitedBroadcast && to != 0 && !IsMulticast(to);
  if (unicast && !adapter.IsZero() && DirectedBroadcast(adapter) == destination) unicast = false;
}

cTqGigEController::~cTqGigEController() {
  TQ_TRACE("cTqGigEController::~cTqGigEController");
  // The owner stops the thread first; a controller destroyed running would
  // have its handlers run on freed members.
  if (pTqThread::IsAlive()) {
    Stop();
    WaitFor(0);
  }
  delete[] sendBuffer;
  delete[] receiveBuffer;
  delete port;
  // Releases requesters that queued after the thread ended.
  delete commands;
}

// ---------------------------------------------------------------- requests

void cTqGigEController::ShapeCommand(uCommand& c, CommandKind kind, cTqEvent* event, int priority) {
  const uKindRules& rules = RulesOf(kind);
  const bool awaited = rules.awaited == Awaited::Always ||
                       (rules.awaited == Awaited::WhenWaitedFor && event != nullptr);
  c.kind = kind;
  c.command = rules.command;
  c.acknowledge = awaited ? rules.acknowledge : 0;
  c.priority = priority;
  c.event = event;
}

cTqGigEController::uCommand* cTqGigEController::MakeCommand(CommandKind kind, cTqEvent* event,
                                                            int priority) {
  uCommand* c = new (std::nothrow) uCommand;
  if (c != nullptr) ShapeCommand(*c, kind, event, priority);
  return c;
}

StatusCode cTqGigEController::Submit(uCommand* command, bool needsLink) {
  if (IsStopRequested()) {
    delete command;
    return StatusPlatformFailure;
  }
  // A requester on the controller's own thread would wait for itself.
  if (command->event != nullptr && pTqThread::Current() == this) {
    delete command;
    return StatusPlatformFailure;
  }
  if (command->event != nullptr) command->event->Reset();
  StatusCode r = StatusOk;
  {
    cTqAutoLock hold(control);
    if (needsLink && !(alive && enabled))
      r = StatusAborted;
    else
      r = commands->Push(command);
  }
  if (r != StatusOk) {
    delete command;
    return r;
  }
  wakeSignal.Signal();
  return StatusOk;
}

StatusCode cTqGigEController::Await(uCommand* command) {
  // How long this requester looks for its record's end before it sleeps: a
  // device on the local network answers within tens of microseconds, while
  // waking the requester on an idle core costs about as much again. Shrinks
  // for devices that answer slowly (a loader programming its flash). One per
  // requesting thread, so no controller state is touched around the wait.
  thread_local cTqLookAllowance answerLook(std::chrono::microseconds(200),
                                           std::chrono::microseconds(2));
  const std::chrono::microseconds look = answerLook.Current();
  if (command->event->LookFor(look)) {
    answerLook.Found();
    return StatusOk;
  }
  const auto asleep = std::chrono::steady_clock::now();
  // A failed wait leaves the record with the controller: it must not be freed.
  const StatusCode r = command->event->WaitFor(0);
  answerLook.Slept(std::chrono::steady_clock::now() - asleep, r == StatusOk);
  return r;
}

StatusCode cTqGigEController::SubmitAndRelease(uCommand* command, bool needsLink, uint8_t* count) {
  // Without an event the controller frees the record when the command ends.
  const bool waits = command->event != nullptr;
  StatusCode r = Submit(command, needsLink);
  if (r != StatusOk || !waits) return r;
  r = Await(command);
  if (r == StatusOk) {
    if (count != nullptr) *count = static_cast<uint8_t>(command->count);
    delete command;
  }
  return r;
}

StatusCode cTqGigEController::RequestRegRead(const uint32_t* addresses, uint32_t* values,
                                             uint8_t& count, cTqEvent* event) {
  return RequestRegRead(addresses, values, count, event, 0);
}

StatusCode cTqGigEController::RequestRegRead(const uint32_t* addresses, uint32_t* values,
                                             uint8_t& count, cTqEvent* event, int priority) {
  TQ_TRACE("cTqGigEController::RequestRegRead");
  if (count != 0 && addresses == nullptr) return StatusArgument;
  uCommand* c = MakeCommand(CommandKind::RegisterRead, event, priority);
  if (c == nullptr) return StatusNoResources;
  c->count = count;
  // More than fits in one command is left out here and refused when built.
  if (count <= ReadRegMaxCount) std::copy_n(addresses, count, c->data);
  c->values = event != nullptr ? values : nullptr;
  return SubmitAndRelease(c, true, &count);
}

StatusCode cTqGigEController::RequestRegWrite(const uint32_t* addresses, const uint32_t* values,
                                              uint8_t& count, cTqEvent* event) {
  TQ_TRACE("cTqGigEController::RequestRegWrite");
  if (count != 0 && (addresses == nullptr || values == nullptr)) return StatusArgument;
  uCommand* c = MakeCommand(CommandKind::RegisterWrite, event);
  if (c == nullptr) return StatusNoResources;
  c->count = count;
  if (count <= WriteRegMaxCount) {
    std::copy_n(addresses, count, c->data);
    std::copy_n(values, count, c->data + count);
  }
  return SubmitAndRelease(c, true, &count);
}

StatusCode cTqGigEController::RequestMemRead(const uint32_t* address, void* buffer, uint16_t size,
                                             cTqEvent* event) {
  TQ_TRACE("cTqGigEController::RequestMemRead");
  if (address == nullptr) return StatusArgument;
  uCommand* c = MakeCommand(CommandKind::MemoryRead, event);
  if (c == nullptr) return StatusNoResources;
  c->address = *address;
  c->count = size;
  c->reply = event != nullptr ? buffer : nullptr;
  c->replySize = size;
  return SubmitAndRelease(c, true);
}

StatusCode cTqGigEController::RequestMemWrite(const uint32_t* address, const void* data,
                                              uint16_t size, cTqEvent* event) {
  TQ_TRACE("cTqGigEController::RequestMemWrite");
  if (address == nullptr || (size != 0 && data == nullptr)) return StatusArgument;
  uCommand* c = MakeCommand(CommandKind::MemoryWrite, event);
  if (c == nullptr) return StatusNoResources;
  c->address = *address;
  c->count = size;
  if (size != 0 && size <= WriteMemMaxSize) std::memcpy(c->Bytes(), data, size);
  return SubmitAndRelease(c, true);
}

StatusCode cTqGigEController::RequestResend(uint16_t blockId, uint32_t firstPacketId,
                                            uint32_t lastPacketId) {
  TQ_TRACE("cTqGigEController::RequestResend");
  uCommand* c = MakeCommand(CommandKind::PacketResend, nullptr, resendPriority);
  if (c == nullptr) return StatusNoResources;
  c->blockId = blockId;
  c->firstPacketId = firstPacketId;
  c->lastPacketId = lastPacketId;
  return Submit(c, true);
}

StatusCode cTqGigEController::RequestAction(uint32_t action, const void* data, uint32_t size,
                                            void* reply, uint32_t replySize, cTqEvent* event) {
  TQ_TRACE("cTqGigEController::RequestAction");
  if (size != 0 && data == nullptr) return StatusArgument;
  uCommand* c = MakeCommand(CommandKind::VendorAction, event);
  if (c == nullptr) return StatusNoResources;
  c->code = action;
  c->size = size;
  if (size != 0 && size <= uCommand::capacity) std::memcpy(c->Bytes(), data, size);
  c->reply = event != nullptr ? reply : nullptr;
  c->replySize = replySize;
  return SubmitAndRelease(c, false);
}

StatusCode cTqGigEController::RequestStatus(uint32_t code, void* reply, uint32_t replySize,
                                            cTqEvent* event) {
  TQ_TRACE("cTqGigEController::RequestStatus");
  uCommand* c = MakeCommand(CommandKind::VendorStatus, event);
  if (c == nullptr) return StatusNoResources;
  c->code = code;
  c->reply = event != nullptr ? reply : nullptr;
  // The acknowledge's length is checked against it even when nobody waits.
  c->replySize = replySize;
  return SubmitAndRelease(c, false);
}

StatusCode cTqGigEController::RequestCustom(uint16_t command, uint16_t acknowledge, uint8_t flags,
                                            const void* payload, uint32_t size, void* reply,
                                            uint32_t replySize, uint32_t* replyLength,
                                            cTqEvent* event) {
  TQ_TRACE("cTqGigEController::RequestCustom");
  if (size != 0 && payload == nullptr) return StatusArgument;
  uCommand* c = MakeCommand(CommandKind::Custom, event);
  if (c == nullptr) return StatusNoResources;
  // A custom command's codes are the requester's; its acknowledge is awaited
  // only when the requester waits.
  c->command = command;
  c->acknowledge = event != nullptr ? acknowledge : 0;
  c->flags = flags;
  c->size = size;
  if (size != 0 && size <= uCommand::capacity) std::memcpy(c->Bytes(), payload, size);
  if (event != nullptr) {
    c->reply = reply;
    c->replySize = replySize;
    c->replyLength = replyLength;
  }
  return SubmitAndRelease(c, false);
}

StatusCode cTqGigEController::RequestIPConfigGet(uIpConfigPayload* block, cTqEvent* event) {
  TQ_TRACE("cTqGigEController::RequestIPConfigGet");
  uCommand* c = MakeCommand(CommandKind::IpConfigGet, event);
  if (c == nullptr) return StatusNoResources;
  c->reply = event != nullptr ? block : nullptr;
  c->replySize = IpConfigPayloadSize;
  return SubmitAndRelease(c, false);
}

StatusCode cTqGigEController::RequestIPConfigSet(const uIpConfigPayload* block, cTqEvent* event) {
  TQ_TRACE("cTqGigEController::RequestIPConfigSet");
  if (block == nullptr) return StatusArgument;
  uCommand* c = MakeCommand(CommandKind::IpConfigSet, event);
  if (c == nullptr) return StatusNoResources;
  std::memcpy(c->Bytes(), block, IpConfigPayloadSize);
  return SubmitAndRelease(c, false);
}

// -------------------------------------------------------- control operations

void cTqGigEController::Enable(bool on) {
  TQ_TRACE("cTqGigEController::Enable");
  cTqAutoLock hold(control);
  enabled = on;
  if (on) expectedPrivilege = 0;
}

bool cTqGigEController::IsEnabled() {
  TQ_TRACE("cTqGigEController::IsEnabled");
  cTqAutoLock hold(control);
  return enabled;
}

bool cTqGigEController::IsAlive() {
  TQ_TRACE("cTqGigEController::IsAlive");
  cTqAutoLock hold(control);
  return alive;
}

void cTqGigEController::SetExpectedPrivilege(uint32_t value) {
  TQ_TRACE("cTqGigEController::SetExpectedPrivilege");
  cTqAutoLock hold(control);
  expectedPrivilege = value;
}

uint32_t cTqGigEController::GetExpectedPrivilege() {
  cTqAutoLock hold(control);
  return expectedPrivilege;
}

StatusCode cTqGigEController::SetRetries(uint32_t n) {
  TQ_TRACE("cTqGigEController::SetRetries");
  DeliverTiming(messageSetRetries, n);
  return StatusOk;
}

uint32_t cTqGigEController::SetHeartbeatTimeout(uint32_t milliseconds) {
  TQ_TRACE("cTqGigEController::SetHeartbeatTimeout");
  return DeliverTiming(messageSetHeartbeatTimeout, milliseconds);
}

uint32_t cTqGigEController::SetHeartbeatPeriod(uint32_t milliseconds) {
  TQ_TRACE("cTqGigEController::SetHeartbeatPeriod");
  return DeliverTiming(messageSetHeartbeatPeriod, milliseconds);
}

uint32_t cTqGigEController::GetRetries() {
  cTqAutoLock hold(control);
  return retries;
}

uint32_t cTqGigEController::GetHeartbeatTimeout() {
  cTqAutoLock hold(control);
  return heartbeatTimeout;
}

uint32_t cTqGigEController::GetComputedPeriod() {
  cTqAutoLock hold(control);
  return computedPeriod;
}

uint32_t cTqGigEController::GetHeartbeatPeriod() {
  cTqAutoLock hold(control);
  return heartbeatPeriod;
}

uint16_t cTqGigEController::GetLocalPort() const {
  TQ_TRACE("cTqGigEController::GetLocalPort");
  return port != nullptr ? port->GetLocalPort() : 0;
}

uint32_t cTqGigEController::DeliverTiming(int32_t type, uint32_t value) {
  // Without a running loop a Send would wait for ever; from the loop's own
  // thread it would wait for itself. The values are guarded by the lock, so
  // they are then worked out here.
  const bool own = pTqThread::Current() == this;
  if (!own && pTqThread::IsAlive()) {
    cTqMessage message(type, value, 0, 0);
    if (message.status == StatusOk && Send(&message) == StatusOk) return message.param;
  }
  return ApplyTiming(type, value, own);
}

int64_t cTqGigEController::Margin() const {
  return static_cast<int64_t>(retries) * acknowledgeTimeout + heartbeatMarginBase;
}

uint32_t cTqGigEController::ApplyTiming(int32_t type, uint32_t value, bool onThread) {
  uint32_t result = 0;
  uint32_t period = 0;
  {
    cTqAutoLock hold(control);
    const int64_t ack = acknowledgeTimeout;
    switch (type) {
      case messageSetRetries: {
        retries = value;
        const int64_t margin = Margin();
        if (margin < heartbeatTimeout) {
          computedPeriod = Saturate(heartbeatTimeout - margin);
        } else {
          computedPeriod = acknowledgeTimeout;
          heartbeatTimeout =
              Saturate(ack * (static_cast<int64_t>(value) + 1) + heartbeatMarginBase);
        }
        heartbeatPeriod = computedPeriod;
        result = computedPeriod;
        break;
      }
      case messageSetHeartbeatTimeout: {
        int64_t t = value;
        if (t == 0) {
          // Heartbeats stop being asked for; a running timer keeps its period.
          heartbeatTimeout = 0;
          heartbeatPeriod = 0;
          return 0;
        }
        if (computedPeriod == 0 || computedPeriod >= t) {
          const int64_t margin = Margin();
          if (margin < t) {
            computedPeriod = Saturate(t - margin);
          } else {
            computedPeriod = acknowledgeTimeout;
            t = ack * (static_cast<int64_t>(retries) + 1) + heartbeatMarginBase;
          }
          heartbeatPeriod = computedPeriod;
        }
        heartbeatTimeout = Saturate(t);
        result = heartbeatTimeout;
        break;
      }
      case messageSetHeartbeatPeriod: {
        int64_t p = value;
        const int64_t margin = Margin();
        // The period must leave the device room for every retry before its
        // own time-out runs out. When the time-out is shorter than the retry
        // time itself, the shortest period (one acknowledge time-out) is the
        // best that can be done; without a time-out any period will do.
        if (heartbeatTimeout != 0 && heartbeatTimeout < p + margin)
          p = heartbeatTimeout > margin ? heartbeatTimeout - margin : ack;
        computedPeriod = heartbeatPeriod = Saturate(p);
        result = heartbeatPeriod;
        break;
      }
      default:
        return 0;
    }
    period = heartbeatPeriod;
  }
  if (onThread && !inFlight && period != 0 && heartbeatTimer.IsArmed())
    heartbeatTimer.Reset(period);
  return result;
}

void cTqGigEController::HandleMessage(cTqMessage* message) {
  message->param = ApplyTiming(message->type, message->param, true);
}

void cTqGigEController::DiscardMessage(cTqMessage* message) {
  message->param = ApplyTiming(message->type, message->param, false);
}

// ------------------------------------------------------------ thread frame

StatusCode cTqGigEController::Starting() {
  TQ_TRACE("cTqGigEController::Starting");
  // No priority is asked for: the runtime gives every loop thread the
  // system's normal scheduling.
  if (port == nullptr) return StatusNoResources;
  retryTimer.id = retryTimerId;
  heartbeatTimer.id = heartbeatTimerId;
  wakeSignal.id = wakeSignalId;
  port->id = portId;
  for (pTqSignaler* s :
       std::initializer_list<pTqSignaler*>{&retryTimer, &heartbeatTimer, &wakeSignal, port}) {
    StatusCode r = Attach(s);
    if (r != StatusOk) return r;
  }
  return pTqHandler::Starting();
}

StatusCode cTqGigEController::Ending(StatusCode status) {
  TQ_TRACE("cTqGigEController::Ending");
  retryTimer.Disarm();
  heartbeatTimer.Disarm();
  Detach(&retryTimer);
  Detach(&heartbeatTimer);
  Detach(&wakeSignal);
  if (port != nullptr) Detach(port);
  // Nobody will answer or retry any more: release whoever waits now rather
  // than at destruction.
  if (current != nullptr) {
    inFlight = false;
    DiscardCommand(GvcpStatus::NO_MSG, false);
  }
  FlushQueue();
  return pTqHandler::Ending(status);
}

// ---------------------------------------------------------- the exchange

void cTqGigEController::NextCommand() {
  TQ_TRACE("cTqGigEController::NextCommand");
  current = nullptr;
  uCommand* next = nullptr;
  bool limited = false;
  bool waiting = false;
  bool armHeartbeat = false;
  uint32_t period = 0;
  {
    cTqAutoLock hold(control);
    if (burst >= maxBurst) {
      limited = true;
      waiting = commands->Count() != 0;
    } else if (commands->Pop(next) == StatusOk) {
      ++burst;
    } else {
      armHeartbeat = alive && enabled;
      period = heartbeatPeriod;
    }
  }
  if (limited) {
    // Let the timers and the port have a turn before the rest of the queue.
    if (waiting) {
      wakeSignal.Signal();
      std::this_thread::yield();
    }
    return;
  }
  if (next != nullptr) {
    HandleCommand(next);
    return;
  }
  if (armHeartbeat && period != 0 && !heartbeatTimer.IsArmed()) heartbeatTimer.Arm(period);
}

void cTqGigEController::HandleCommand(uCommand* command) {
  TQ_TRACE("cTqGigEController::HandleCommand");
  current = command;
  bool open;
  {
    cTqAutoLock hold(control);
    open = alive && enabled;
  }
  if (open) {
    if (PrepareCommand(*command) != StatusOk) {
      DiscardCommand(GvcpStatus::NOT_BUILT, false);
      // The rest of the queue goes on at the next wake-up.
      wakeSignal.Signal();
      return;
    }
    SendCommand();
    if (command->acknowledge != 0) {
      attempts = 0;
      retryTimer.Arm(acknowledgeTimeout);
      inFlight = true;
      return;
    }
    DiscardCommand(GvcpStatus::SUCCESS, false);
  } else {
    DiscardCommand(GvcpStatus::NO_MSG, false);
  }
  NextCommand();
}

StatusCode cTqGigEController::PrepareCommand(uCommand& c) {
  TQ_TRACE("cTqGigEController::PrepareCommand");
  uint8_t flags =
      mode == Mode::LoaderOwnAckFlag ? GvcpFlag::LoaderAckRequired : GvcpFlag::AckRequired;
  const uint16_t id = requestId;
  if (c.acknowledge == 0) {
    flags = 0;
    requestId = NextRequestId(requestId);
  }
  const uBuildFrame frame{std::span<uint8_t>(sendBuffer, GvcpMaxDatagram), flags, id, camera, mode};
  const size_t n = RulesOf(c.kind).build(c, frame);
  if (n == 0) return StatusUnexpected;
  sendLength = n;
  return StatusOk;
}

void cTqGigEController::SendCommand() {
  TQ_TRACE("cTqGigEController::SendCommand");
  // A lost datagram and a failed send look alike to the device: the retry
  // timer covers both.
  port->SendTo(destination, sendBuffer, sendLength);
}

void cTqGigEController::HandleData(int32_t id) {
  if (id != portId || port == nullptr) return;
  uSocketAddress source;
  size_t length = 0;
  if (port->ReceiveFrom(&source, receiveBuffer, GvcpMaxDatagram, length) != StatusOk) return;
  receiveLength = length;
  if (current != nullptr && inFlight && length >= GvcpHeaderSize) CompleteCommand(length, source);
}

void cTqGigEController::CompleteCommand(size_t length, const uSocketAddress& source) {
  TQ_TRACE("cTqGigEController::CompleteCommand");
  // Anyone on the network can reach our port; with one device addressed, only
  // that device may answer.
  if (unicast && source.address != destination.address) return;
  uGvcpAckHeader header;
  if (!ReadAcknowledge(std::span<const uint8_t>(receiveBuffer, length), requestId,
                       current->acknowledge, current->command, header))
    return;
  const uint8_t* payload = receiveBuffer + GvcpHeaderSize;
  const StatusCode taken = header.status == GvcpStatus::SUCCESS
                               ? AckCommand(*current, payload, header.length)
                               : NackCommand(*current, payload, header.length);
  if (taken != StatusOk) return;
  requestId = NextRequestId(requestId);
  retryTimer.Disarm();
  DiscardCommand(header.status, true);
  inFlight = false;
  NextCommand();
}

StatusCode cTqGigEController::AckCommand(uCommand& c, const uint8_t* payload, size_t length) {
  TQ_TRACE("cTqGigEController::AckCommand");
  return RulesOf(c.kind).accept(c, std::span<const uint8_t>(payload, length), camera);
}

StatusCode cTqGigEController::NackCommand(uCommand& c, const uint8_t* payload, size_t length) {
  TQ_TRACE("cTqGigEController::NackCommand");
  return RulesOf(c.kind).refuse(c, std::span<const uint8_t>(payload, length), camera);
}

void cTqGigEController::EndRecord(uCommand* command, uint32_t finalStatus,
                                  const uCommand* builtIn) {
  if (command->event != nullptr)
    command->event->Signal(finalStatus);  // the requester frees the record
  else if (command != builtIn)
    delete command;
}

void cTqGigEController::DiscardCommand(uint32_t finalStatus, bool checkLink) {
  TQ_TRACE("cTqGigEController::DiscardCommand");
  uCommand* c = current;
  if (c == nullptr) return;
  if (checkLink && finalStatus == GvcpStatus::NO_MSG) LoseLink();
  if (c->event != nullptr) {
    // From here on the record is the requester's; it is not touched again.
    c->event->Signal(finalStatus);
  } else {
    // Only the built-in heartbeat of a camera session watches the privilege:
    // a failed heartbeat, or one that reads a privilege other than the one
    // the session holds, means another host or a restart took the camera.
    if (checkLink && mode == Mode::Camera && c == &heartbeat) {
      bool lost = finalStatus != GvcpStatus::SUCCESS;
      if (!lost) {
        uint32_t expected;
        {
          cTqAutoLock hold(control);
          expected = expectedPrivilege;
        }
        lost = expected != 0 && TqSwapNet32(privilegeValue) != expected;
      }
      if (lost) LoseLink();
    }
    if (c != &heartbeat) delete c;
  }
  current = nullptr;
}

void cTqGigEController::LoseLink() {
  TQ_TRACE("cTqGigEController::LoseLink");
  {
    cTqAutoLock hold(control);
    if (!alive) return;
    alive = false;
  }
  heartbeatTimer.Disarm();
  if (observer != nullptr) observer->HandleLinkChange(1);
  FlushQueue();
}

void cTqGigEController::FlushQueue() {
  for (;;) {
    uCommand* c = nullptr;
    {
      cTqAutoLock hold(control);
      if (commands == nullptr || commands->Pop(c) != StatusOk) return;
    }
    EndRecord(c, GvcpStatus::NO_MSG, &heartbeat);
  }
}

// ------------------------------------------------------- ticks and signals

void cTqGigEController::HandleTick(int32_t id) {
  if (id == retryTimerId)
    RetryTick();
  else if (id == heartbeatTimerId)
    HeartbeatTick();
}

void cTqGigEController::RetryTick() {
  TQ_TRACE("cTqGigEController::RetryTick");
  uint32_t limit;
  {
    cTqAutoLock hold(control);
    if (!alive) return;
    limit = retries;
  }
  if (!inFlight) {
    retryTimer.Disarm();
    return;
  }
  ++attempts;
  if (attempts > limit) {
    requestId = NextRequestId(requestId);
    burst = 0;
    retryTimer.Disarm();
    DiscardCommand(GvcpStatus::NO_MSG, true);
    inFlight = false;
    NextCommand();
    return;
  }
  retryTimer.Arm(acknowledgeTimeout);
  SendCommand();
}

void cTqGigEController::HeartbeatTick() {
  TQ_TRACE("cTqGigEController::HeartbeatTick");
  {
    cTqAutoLock hold(control);
    // A disabled controller sends nothing, heartbeats included.
    if (!alive || !enabled) return;
  }
  if (inFlight) return;
  burst = 0;
  switch (mode) {
    case Mode::Camera:
      privilegeValue = 0;
      heartbeat.count = 1;
      HandleCommand(&heartbeat);
      break;
    case Mode::CameraByMac: {
      // Addressed by MAC: an IP configuration read keeps the camera's
      // session; its answer is not awaited.
      uIpConfigPayload block;
      block.macHigh = camera.High();
      block.macLow = camera.Low();
      ToNetworkOrder(block);
      std::memcpy(ipKeepalive, &block, IpConfigPayloadSize);
      RequestCustom(GvcpCode::IPCONFIG_GET_CMD, 0, GvcpFlag::AckRequired, ipKeepalive,
                    IpConfigPayloadSize, nullptr, 0, nullptr, nullptr);
      break;
    }
    case Mode::Loader:
    case Mode::LoaderOwnAckFlag: {
      // The loader's state word, acknowledged and retried like any command:
      // a loader that stops answering it is lost.
      uCommand* c = MakeCommand(CommandKind::VendorStatus, nullptr);
      if (c == nullptr) return;
      c->code = loaderStateStatus;
      c->reply = &privilegeValue;
      c->replySize = sizeof privilegeValue;
      Submit(c, false);
      break;
    }
  }
}

void cTqGigEController::HandleSignal(int32_t id) {
  if (id != wakeSignalId || inFlight) return;
  // Also while disabled: the queued commands then end at once with
  // GvcpStatus::NO_MSG instead of leaving their requesters waiting.
  burst = 0;
  NextCommand();
}
