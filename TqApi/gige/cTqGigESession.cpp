// cTqGigESession: every request shares the session's one event, so session
// operations run one at a time (the camera object's lock sees to that); link
// changes and camera events arrive on the controller's and listener's threads.
#include "TqApi/gige/cTqGigESession.h"

#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "TqApi/api/cTqTraceScope.h"
#include "TqApi/gige/TqBootstrapRegisters.h"
#include "TqApi/gige/TqByteOrder.h"
#include "TqApi/gige/TqGvcpStatus.h"
#include "TqApi/gige/TqIpConfigPacket.h"
#include "TqApi/gige/TqNet.h"
#include "TqApi/gige/TqRegisterPackets.h"
#include "TqApi/gige/TqRegisterPieces.h"
#include "TqApi/gige/cTqGigEController.h"
#include "TqApi/gige/cTqGigEListener.h"
#include "TqApi/gige/cTqRegSequence.h"

namespace {

// IP configuration mode bits of the device and of the public record.
constexpr uint32_t ipModePersistent = 1;
constexpr uint32_t ipModeDhcp = 2;
// WriteIPC adds this bit whenever DHCP is requested.
constexpr uint32_t ipModeLinkLocal = 4;

// Tick frequencies of cameras that do not report one, by model class.
constexpr uint32_t fastModelTicks = 65972222;
// Used by OpenMonitor only when the device reports a low tick word of 0.
constexpr uint32_t otherModelTicks = 36864000;
constexpr bool IsFastModelClass(uint32_t modelClass) {
  // Model classes 2000 and 2001 take fastModelTicks; every other class takes otherModelTicks.
  return modelClass == 2000 || modelClass == 2001;
}

constexpr bool IsControl(uint32_t flags) {
  // All bits of OpenControl must be set; a flag word holding only some of them is not a control
  // opening.
  return (flags & pTqSession::OpenControl) == pTqSession::OpenControl;
}

}  // namespace

// The controller is given the address of the destination member, not of the argument, so it works
// on the session's own copy.
cTqGigESession::cTqGigESession(const uSocketAddress& destination, const uMacAddress& device,
                               const uMacAddress& adapter, pTqGigESessionObserver* transport)
    : destination(destination), deviceMac(device), adapterMac(adapter), transport(transport) {
  TQ_TRACE("cTqGigESession::cTqGigESession");
  if (status != StatusOk) return;
  // The event is shared by every request; if it failed, no controller is made.
  if (event.status != StatusOk) {
    status = event.status;
    return;
  }
  // A destination equal to the limited broadcast address means the camera is reached by MAC rather
  // than by IP.
  const cTqGigEController::Mode mode =
      HasAddress() ? cTqGigEController::Mode::Camera : cTqGigEController::Mode::CameraByMac;
  controller =
      new (std::nothrow) cTqGigEController(mode, &this->destination, deviceMac, adapterMac, this);
  if (controller == nullptr) {
    status = StatusNoResources;
    return;
  }
  if (controller->status != StatusOk) {
    status = controller->status;
    return;
  }
  // The controller's thread starts here, but it talks to the device only after Open enables it.
  status = controller->Start();
}

cTqGigESession::~cTqGigESession() {
  TQ_TRACE("cTqGigESession::~cTqGigESession");
  // The listener is stopped and freed before the controller; both are joined before deletion so no
  // handler runs on a freed session.
  if (listener != nullptr) {
    listener->Stop();
    listener->WaitFor(0);
    delete listener;
    listener = nullptr;
  }
  if (controller != nullptr) {
    controller->Stop();
    controller->WaitFor(0);
    delete controller;
    controller = nullptr;
  }
}

// ------------------------------------------------------------------ opening

StatusCode cTqGigESession::Open(uint32_t flags) {
  TQ_TRACE("cTqGigESession::Open");
  if (controller == nullptr) return StatusNoResources;
  // Every failure path below disables the controller again, so a failed Open leaves it idle.
  controller->Enable(true);
  if (controller->WaitStarted(startWait) != StatusOk) {
    controller->Enable(false);
    return StatusPlatformFailure;
  }
  // A controller that lost its link stays without it: nothing to open.
  if (!controller->IsAlive()) {
    controller->Enable(false);
    return StatusNoContact;
  }
  // Set before OpenSteps because ReadRegister and WriteRegister refuse with StatusNoContact while
  // linked is false.
  linked.store(true, std::memory_order_release);
  // Learned afresh at each opening: the device may have new firmware.
  capabilityKnown = false;
  // 0 means unknown, so RegisterLimit reads the capability again on first use.
  registerLimit = 0;

  uint32_t expected = 0;
  const StatusCode r = OpenSteps(flags, expected);
  if (r != StatusOk) {
    controller->Enable(false);
    // With openFlags 0, IsOpen reports false and Close returns StatusNoMore.
    openFlags.store(0, std::memory_order_release);
    return r;
  }
  // From here on the heartbeat checks that the device keeps this privilege.
  controller->SetExpectedPrivilege(expected);
  openFlags.store(flags, std::memory_order_release);
  return StatusOk;
}

StatusCode cTqGigESession::OpenSteps(uint32_t flags, uint32_t& expected) {
  StatusCode r = StatusOk;
  // Control needs every OpenControl bit; monitoring needs the FlagAccess bit alone; anything else
  // opens without access.
  if (IsControl(flags)) {
    expected = PrivilegeValue::Control;
    r = OpenControl();
  } else if ((flags & FlagAccess) != 0) {
    r = OpenMonitor(expected);
  } else {
    // No access: the privilege is not watched, and a short heartbeat with few
    // retries notices a vanished device quickly.
    expected = 0;
    streamPacketSize = 0;
    controller->SetHeartbeatTimeout(noAccessHeartbeatTimeout);
    controller->SetRetries(noAccessRetries);
  }
  if (r != StatusOk) return r;
  // Every opening other than OpenNoAccess reads the packet size and two device words, whichever
  // branch ran above.
  if (flags != OpenNoAccess) {
    uint32_t packet = 0;
    if ((r = ReadRegister(BootstrapRegister::StreamPacketSize, packet)) != StatusOk) return r;
    // The size is the register's lower half; real cameras keep flags above it.
    streamPacketSize = StreamPacketSizeOf(packet);
    if ((r = ReadRegister(regDeviceWord1, deviceWords.word1)) != StatusOk) return r;
    if ((r = ReadRegister(regDeviceWord2, deviceWords.word2)) != StatusOk) return r;
  }
  return StatusOk;
}

StatusCode cTqGigESession::OpenControl() {
  TQ_TRACE("cTqGigESession::OpenControl");
  StatusCode r;
  uint32_t privilege = 0;
  if ((r = ReadRegister(BootstrapRegister::Privilege, privilege)) != StatusOk) return r;
  // Another application controls the camera.
  if (privilege == PrivilegeValue::Control) return StatusInUse;

  uint32_t timeout = 0;
  if ((r = ReadRegister(BootstrapRegister::HeartbeatTimeout, timeout)) != StatusOk) return r;
  // Only a device timeout exactly equal to lowHeartbeatTimeout is raised; any other value is kept
  // and handed to the controller as read.
  const bool raise = timeout == lowHeartbeatTimeout;
  if (raise) timeout = raisedHeartbeatTimeout;

  if ((r = ReadDeviceWord0()) != StatusOk) return r;
  if ((r = ReadRegister(BootstrapRegister::TickFrequencyHigh, tickFrequencyHigh)) != StatusOk)
    return r;
  if ((r = ReadRegister(BootstrapRegister::TickFrequencyLow, tickFrequencyLow)) != StatusOk)
    return r;
  if ((r = ReadRegister(BootstrapRegister::GvcpCapability, capability)) != StatusOk) return r;
  capabilityKnown = true;

  // Privilege is written only after all reads succeeded, so a failed read leaves the camera
  // untaken.
  if ((r = WriteRegister(BootstrapRegister::Privilege, PrivilegeValue::Control)) != StatusOk)
    return r;
  if (raise && (r = WriteRegister(BootstrapRegister::HeartbeatTimeout, timeout)) != StatusOk)
    return r;
  controller->SetHeartbeatTimeout(timeout);

  // Events are set up only when the capability word has the capabilityEvents bit; OpenEvents'
  // status becomes the opening's.
  if ((capability & capabilityEvents) != 0) return OpenEvents();
  return StatusOk;
}

StatusCode cTqGigESession::OpenEvents() {
  TQ_TRACE("cTqGigESession::OpenEvents");
  // A listener lives until the session is destroyed; a second opening reuses
  // it and only aims the camera's message channel at it again.
  if (listener == nullptr) {
    // The listener is given the low tick word, read earlier by OpenControl.
    cTqGigEListener* made = new (std::nothrow) cTqGigEListener(adapterMac, this, tickFrequencyLow);
    // Without a listener (no memory, no address on the adapter) the session
    // goes on without events.
    if (made == nullptr) return StatusOk;
    if (made->status != StatusOk) {
      delete made;
      return StatusOk;
    }
    StatusCode r = made->Start();
    if (r == StatusOk) r = made->WaitStarted(startWait);
    if (r != StatusOk) {
      made->Stop();
      made->WaitFor(0);
      delete made;
      return r;
    }
    listener = made;
  }
  // Events are taken from the camera alone; a session that reaches its
  // camera by broadcast cannot tell its address and takes them from anyone.
  listener->SetSource(HasAddress() ? destination.address : 0);
  uint32_t local = 0;
  // Without an adapter address the message channel is not aimed at the listener; the opening still
  // succeeds, just without events.
  if (AdapterAddress(adapterMac, local) != StatusOk) return StatusOk;
  StatusCode r;
  if ((r = WriteRegister(BootstrapRegister::MessageAddress, local)) != StatusOk) return r;
  if ((r = WriteRegister(BootstrapRegister::MessagePort, listener->GetPort())) != StatusOk)
    return r;
  uint32_t sourcePort = 0;
  // A failed read of the source port leaves pinholes off without failing the opening.
  if (ReadRegister(BootstrapRegister::MessageSourcePort, sourcePort) == StatusOk) {
    uSocketAddress target = destination;
    // The register's 16 bits are swapped into the network order the target's port field holds.
    target.port = TqSwapNet16(static_cast<uint16_t>(sourcePort));
    listener->SetPinholeTarget(target);
  }
  return StatusOk;
}

StatusCode cTqGigESession::OpenMonitor(uint32_t& expected) {
  TQ_TRACE("cTqGigESession::OpenMonitor");
  StatusCode r;
  // The current privilege, whatever it is, becomes the one the heartbeat expects to stay.
  if ((r = ReadRegister(BootstrapRegister::Privilege, expected)) != StatusOk) return r;
  uint32_t timeout = 0;
  if ((r = ReadRegister(BootstrapRegister::HeartbeatTimeout, timeout)) != StatusOk) return r;
  if ((r = ReadRegister(BootstrapRegister::GvcpCapability, capability)) != StatusOk) return r;
  capabilityKnown = true;
  // A monitor adopts the device's timeout as is, unlike OpenControl, which may raise it.
  controller->SetHeartbeatTimeout(timeout);
  if ((r = ReadDeviceWord0()) != StatusOk) return r;
  if ((r = ReadRegister(BootstrapRegister::TickFrequencyHigh, tickFrequencyHigh)) != StatusOk)
    return r;
  if ((r = ReadRegister(BootstrapRegister::TickFrequencyLow, tickFrequencyLow)) != StatusOk)
    return r;
  if (tickFrequencyLow == 0) {
    // Older cameras report no tick frequency; their model class tells it.
    uint32_t modelClass = 0;
    if ((r = ReadRegister(regModelClass, modelClass)) != StatusOk) return r;
    // Example: a low tick word of 0 and model class 2001 give fastModelTicks, and the high word is
    // cleared.
    tickFrequencyLow = IsFastModelClass(modelClass) ? fastModelTicks : otherModelTicks;
    tickFrequencyHigh = 0;
  }
  return StatusOk;
}

StatusCode cTqGigESession::ReadDeviceWord0() {
  uint32_t word = 0;
  StatusCode r = ReadRegister(regDeviceWord0, word);
  if (r != StatusOk) return r;
  // Bits 8–15 go to word0High and the low 7 bits to word0Low; example: 0x0381 gives 0x03 and 0x01,
  // which also triggers the stream word read.
  deviceWords.word0High = (word >> 8) & 0xFF;
  deviceWords.word0Low = word & 0x7F;
  if (deviceWords.word0Low == 1) r = ReadRegister(regStreamWord, deviceWords.streamWord);
  return r;
}

StatusCode cTqGigESession::Close() {
  TQ_TRACE("cTqGigESession::Close");
  const uint32_t flags = openFlags.load(std::memory_order_acquire);
  if (flags == 0) return StatusNoMore;
  if (controller == nullptr) return StatusNoResources;
  // Heartbeat timeout 0 is set before anything else.
  controller->SetHeartbeatTimeout(0);
  if (IsControl(flags)) {
    // Give control back while the device still hears us; a lost link has
    // nobody to tell.
    if (linked.load(std::memory_order_acquire))
      WriteRegister(BootstrapRegister::Privilege, PrivilegeValue::None);
    controller->Enable(false);
    // The device needs a moment before another host may take it.
    std::this_thread::sleep_for(std::chrono::milliseconds(releasePause));
  } else {
    controller->Enable(false);
  }
  // The listener is kept; the next Open reuses it.
  openFlags.store(0, std::memory_order_release);
  return StatusOk;
}

// -------------------------------------------------------------------- state

bool cTqGigESession::IsOpen() {
  TQ_TRACE("cTqGigESession::IsOpen");
  return openFlags.load(std::memory_order_acquire) != 0;
}

bool cTqGigESession::IsAlive() {
  TQ_TRACE("cTqGigESession::IsAlive");
  return controller != nullptr && controller->IsAlive();
}

bool cTqGigESession::HasAddress() {
  // HasAddress picks the controller's mode and whether the listener filters by sender.
  return destination.Address() != LimitedBroadcast;
}

bool cTqGigESession::IsReadWrite() {
  TQ_TRACE("cTqGigESession::IsReadWrite");
  // Tests the FlagControl bit alone, unlike IsControl, which needs every OpenControl bit.
  return (openFlags.load(std::memory_order_acquire) & FlagControl) != 0;
}

uint32_t cTqGigESession::GetInterfaceIndex() {
  TQ_TRACE("cTqGigESession::GetInterfaceIndex");
  uint32_t index = 0;
  // 0 when the adapter's index cannot be found.
  if (AdapterIndex(adapterMac, index) != StatusOk) return 0;
  return index;
}

uint16_t cTqGigESession::GetLocalPort() {
  return controller != nullptr ? controller->GetLocalPort() : 0;
}

uint16_t cTqGigESession::GetEventPort() {
  return listener != nullptr ? listener->GetPort() : 0;
}

// ------------------------------------------------------------------- access

StatusCode cTqGigESession::Translate(StatusCode queued) {
  if (queued != StatusOk) return queued;
  // A queueing failure is returned as is; otherwise the GVCP status the request left in the event
  // is converted.
  return GvcpStatusToStatus(event.GetValue());
}

StatusCode cTqGigESession::ReadRegister(uint32_t address, uint32_t& value) {
  TQ_TRACE("cTqGigESession::ReadRegister");
  if (!linked.load(std::memory_order_acquire) || controller == nullptr) return StatusNoContact;
  uint32_t raw = 0;
  uint8_t count = 1;
  // count goes in as 1 and comes back as the number of values received.
  const StatusCode r = Translate(controller->RequestRegRead(&address, &raw, count, &event));
  if (r != StatusOk) return r;
  // A success without the value would hand back whatever the buffer held.
  if (count == 0) return StatusUnexpected;
  // The device sends network order; the caller gets host order.
  value = TqSwapNet32(raw);
  return StatusOk;
}

StatusCode cTqGigESession::WriteRegister(uint32_t address, uint32_t value) {
  TQ_TRACE("cTqGigESession::WriteRegister");
  if (!linked.load(std::memory_order_acquire) || controller == nullptr) return StatusNoContact;
  const uint32_t raw = TqSwapNet32(value);
  uint8_t count = 1;
  return Translate(controller->RequestRegWrite(&address, &raw, count, &event));
}

StatusCode cTqGigESession::ReadRegisters(uint32_t count, const uint32_t* addresses,
                                         uint32_t* values, uint32_t& countOut) {
  TQ_TRACE("cTqGigESession::ReadRegisters");
  // countOut is 0 on every early return.
  countOut = 0;
  if (!linked.load(std::memory_order_acquire) || controller == nullptr) return StatusNoContact;
  // The controller counts in 8 bits: a larger count must not wrap into a
  // smaller request.
  if (count > ReadRegMaxCount) return StatusSizeOutOfRange;
  // A count of 0 may pass null pointers; it goes to the single-request path with n = 0.
  if (count != 0 && (addresses == nullptr || values == nullptr)) return StatusArgument;
  if (count > 1) {
    uint32_t done = 0;
    // On a partial failure, the values read so far are still swapped and counted in countOut, and
    // the error is returned.
    const StatusCode r = ReadInPieces(count, addresses, values, done);
    for (uint32_t i = 0; i < done; ++i) values[i] = TqSwapNet32(values[i]);
    countOut = done;
    return r;
  }
  uint8_t n = static_cast<uint8_t>(count);
  const StatusCode r = Translate(controller->RequestRegRead(addresses, values, n, &event));
  if (r != StatusOk) return r;
  for (uint8_t i = 0; i < n; ++i) values[i] = TqSwapNet32(values[i]);
  countOut = n;
  return StatusOk;
}

uint32_t cTqGigESession::RegisterLimit() {
  // The cached value is used until Open resets it to 0.
  if (registerLimit != 0) return registerLimit;
  if (!capabilityKnown) {
    // A session opened without access did not read it.
    uint32_t word = 0;
    // On a failed read the fallback is returned but not cached, so the next call tries again.
    if (ReadRegister(BootstrapRegister::GvcpCapability, word) != StatusOk) return ReadRegMaxCount;
    capability = word;
    capabilityKnown = true;
  }
  registerLimit = RegistersPerCommand(capability);
  return registerLimit;
}

StatusCode cTqGigESession::ReadInPieces(uint32_t count, const uint32_t* addresses, uint32_t* raw,
                                        uint32_t& done) {
  uint32_t limit = RegisterLimit();
  // The limit is written back to the cache after the run, so any change RegistersInPieces makes to
  // it is kept for later calls.
  const StatusCode r = RegistersInPieces(
      count, limit, done, [&](uint32_t first, uint32_t n, uint32_t& received) {
        // Each piece's count is cast to the controller's 8-bit count.
        uint8_t k = static_cast<uint8_t>(n);
        const StatusCode s =
            Translate(controller->RequestRegRead(addresses + first, raw + first, k, &event));
        received = k;
        return s;
      });
  registerLimit = limit;
  return r;
}

StatusCode cTqGigESession::WriteInPieces(uint32_t count, const uint32_t* addresses,
                                         const uint32_t* raw, uint32_t& done) {
  // Concatenation covers writes as it covers reads.
  uint32_t limit = RegisterLimit();
  const StatusCode r = RegistersInPieces(
      count, limit, done, [&](uint32_t first, uint32_t n, uint32_t& written) {
        uint8_t k = static_cast<uint8_t>(n);
        const StatusCode queued =
            controller->RequestRegWrite(addresses + first, raw + first, k, &event);
        // A piece counts as written once queued, even if the device then reports an error.
        written = queued == StatusOk ? k : 0;
        return Translate(queued);
      });
  registerLimit = limit;
  return r;
}

StatusCode cTqGigESession::WriteRegisters(uint32_t count, const uint32_t* addresses,
                                          const uint32_t* values, uint32_t& countOut) {
  TQ_TRACE("cTqGigESession::WriteRegister");
  countOut = 0;
  if (!linked.load(std::memory_order_acquire) || controller == nullptr) return StatusNoContact;
  if (count > WriteRegMaxCount) return StatusSizeOutOfRange;
  if (count != 0 && (addresses == nullptr || values == nullptr)) return StatusArgument;
  // The caller's values stay as they are: the network-order copy is our own.
  uint32_t raw[WriteRegMaxCount];
  for (uint32_t i = 0; i < count; ++i) raw[i] = TqSwapNet32(values[i]);
  if (count > 1) return WriteInPieces(count, addresses, raw, countOut);
  uint8_t n = static_cast<uint8_t>(count);
  const StatusCode queued = controller->RequestRegWrite(addresses, raw, n, &event);
  // A queueing failure returns with countOut 0; a device error after queueing leaves countOut at
  // n.
  if (queued != StatusOk) return queued;
  countOut = n;
  return Translate(queued);
}

StatusCode cTqGigESession::RunRegisterSequence(cTqRegSequence& sequence) {
  TQ_TRACE("cTqGigESession::RunRegisterSequence");
  if (!linked.load(std::memory_order_acquire) || controller == nullptr) return StatusNoContact;
  // An empty sequence is an error; a sequence without reads succeeds without sending anything.
  if (sequence.Count() == 0) return StatusUnexpected;
  const uint32_t reads = sequence.CountReads();
  if (reads == 0) return StatusOk;
  if (reads > ReadRegMaxCount) return StatusSizeOutOfRange;
  uint32_t* addresses = new (std::nothrow) uint32_t[reads];
  uint32_t* values = new (std::nothrow) uint32_t[reads]();
  uint32_t** targets = new (std::nothrow) uint32_t*[reads];
  if (addresses == nullptr || values == nullptr || targets == nullptr) {
    delete[] addresses;
    delete[] values;
    delete[] targets;
    return StatusNoResources;
  }
  uint32_t n = 0;
  cTqRegSequence::uStep step;
  // Only read steps are collected; write steps are skipped and not sent.
  for (StatusCode c = sequence.First(step); c == StatusOk; c = sequence.Next(step)) {
    if (step.kind != cTqRegSequence::uStep::KindRead) continue;
    addresses[n] = step.address;
    // targets point at each step's value, so the results land in the sequence.
    targets[n] = step.value;
    ++n;
  }
  uint32_t count = 0;
  StatusCode r;
  if (n > 1) {
    r = ReadInPieces(n, addresses, values, count);
  } else {
    uint8_t one = static_cast<uint8_t>(n);
    r = Translate(controller->RequestRegRead(addresses, values, one, &event));
    count = one;
  }
  if (r == StatusOk) {
    // On failure no target is written; on success only the first count of them are.
    for (uint32_t i = 0; i < count && i < n; ++i) *targets[i] = TqSwapNet32(values[i]);
  }
  delete[] addresses;
  delete[] values;
  delete[] targets;
  return r;
}

StatusCode cTqGigESession::ReadMemory(uint32_t address, void* buffer, uint32_t size) {
  TQ_TRACE("cTqGigESession::ReadMemory");
  if (!linked.load(std::memory_order_acquire) || controller == nullptr) return StatusNoContact;
  // The size is checked before the cast to the controller's 16-bit length.
  if (size > maxMemoryTransfer) return StatusSizeOutOfRange;
  if (size != 0 && buffer == nullptr) return StatusArgument;
  return Translate(
      controller->RequestMemRead(&address, buffer, static_cast<uint16_t>(size), &event));
}

StatusCode cTqGigESession::WriteMemory(uint32_t address, const void* data, uint32_t size) {
  TQ_TRACE("cTqGigESession::WriteMemory");
  if (!linked.load(std::memory_order_acquire) || controller == nullptr) return StatusNoContact;
  if (size > maxMemoryTransfer) return StatusSizeOutOfRange;
  if (size != 0 && data == nullptr) return StatusArgument;
  return Translate(
      controller->RequestMemWrite(&address, data, static_cast<uint16_t>(size), &event));
}

StatusCode cTqGigESession::SendCustom(uint16_t command, uint16_t acknowledge, uint8_t flags,
                                      const void* payload, uint32_t size, void* reply,
                                      uint32_t replySize, uint32_t* protocolStatus,
                                      uint32_t* replyLength) {
  TQ_TRACE("cTqGigESession::SendCustom");
  if (!linked.load(std::memory_order_acquire) || controller == nullptr) return StatusNoContact;
  // acknowledge 0 sends without waiting and returns the queueing status; protocolStatus and
  // replyLength are left untouched.
  if (acknowledge == 0)
    return controller->RequestCustom(command, 0, flags, payload, size, nullptr, 0, nullptr,
                                     nullptr);
  const StatusCode queued = controller->RequestCustom(command, acknowledge, flags, payload, size,
                                                      reply, replySize, replyLength, &event);
  if (queued != StatusOk) return queued;
  const uint32_t raw = event.GetValue();
  // The raw protocol status is handed back before it is converted.
  if (protocolStatus != nullptr) *protocolStatus = raw;
  return GvcpStatusToStatus(raw);
}

StatusCode cTqGigESession::ReadIPC(tTqIpConfig& config) {
  TQ_TRACE("cTqGigESession::ReadIPC");
  if (!linked.load(std::memory_order_acquire) || controller == nullptr) return StatusNoContact;
  uIpConfigPayload block{};
  const StatusCode r = Translate(controller->RequestIPConfigGet(&block, &event));
  if (r != StatusOk) return r;
  // Zeroed first so every field not set below is 0.
  std::memset(&config, 0, sizeof config);
  // The record names one mode: DHCP wins over persistent; a device with
  // neither reports its bits as they are (link-local alone reads 4).
  if ((block.modeBits & ipModeDhcp) != 0)
    config.configMode = ipModeDhcp;
  else if ((block.modeBits & ipModePersistent) != 0)
    config.configMode = ipModePersistent;
  else
    config.configMode = block.modeBits;
  // Example: modeBits 6 (DHCP and link-local) give configMode 2, and 5 gives 1.
  config.supportedModes = block.supportedModes;
  config.currentAddress = block.currentIp;
  config.currentSubnet = block.currentSubnetMask;
  config.currentGateway = block.currentGateway;
  config.persistentAddress = block.persistentIp;
  config.persistentSubnet = block.persistentSubnetMask;
  config.persistentGateway = block.persistentGateway;
  return StatusOk;
}

StatusCode cTqGigESession::WriteIPC(const tTqIpConfig& config) {
  TQ_TRACE("cTqGigESession::WriteIPC");
  if (!linked.load(std::memory_order_acquire) || controller == nullptr) return StatusNoContact;
  uIpConfigPayload block;
  // A device given DHCP falls back to a link-local address when no server
  // answers.
  block.modeBits = config.configMode;
  // Example: configMode 2 is sent as modeBits 6.
  if ((config.configMode & ipModeDhcp) != 0) block.modeBits |= ipModeLinkLocal;
  // Supported modes are sent as 0; the device reports them, so none are written from the caller's
  // record.
  block.supportedModes = 0;
  block.currentIp = config.currentAddress;
  block.currentSubnetMask = config.currentSubnet;
  block.currentGateway = config.currentGateway;
  block.persistentIp = config.persistentAddress;
  block.persistentSubnetMask = config.persistentSubnet;
  block.persistentGateway = config.persistentGateway;
  return Translate(controller->RequestIPConfigSet(&block, &event));
}

// ---------------------------------------------------------------- heartbeat

uint32_t cTqGigESession::GetRetries() {
  TQ_TRACE("cTqGigESession::GetRetries");
  return controller != nullptr ? controller->GetRetries() : 0;
}

StatusCode cTqGigESession::SetRetries(uint32_t retries) {
  TQ_TRACE("cTqGigESession::SetRetries");
  // Without a controller the call reports StatusOk with no effect.
  return controller != nullptr ? controller->SetRetries(retries) : StatusOk;
}

uint32_t cTqGigESession::SetHeartbeatTimeout(uint32_t milliseconds) {
  TQ_TRACE("cTqGigESession::SetHeartbeatTimeout");
  return controller != nullptr ? controller->SetHeartbeatTimeout(milliseconds) : 0;
}

uint32_t cTqGigESession::SetHeartbeatPeriod(uint32_t milliseconds) {
  TQ_TRACE("cTqGigESession::SetHeartbeatPeriod");
  return controller != nullptr ? controller->SetHeartbeatPeriod(milliseconds) : 0;
}

uint32_t cTqGigESession::GetHeartbeatTimeout() {
  TQ_TRACE("cTqGigESession::GetHeartbeatTimeout");
  return controller != nullptr ? controller->GetHeartbeatTimeout() : 0;
}

uint32_t cTqGigESession::GetHeartbeatPeriod() {
  TQ_TRACE("cTqGigESession::GetHeartbeatPeriod");
  // Returns the controller's computed period, not necessarily the value last set.
  return controller != nullptr ? controller->GetComputedPeriod() : 0;
}

// ---------------------------------------------------------------- streaming

StatusCode cTqGigESession::SetCaptureMode(uint32_t mode) {
  TQ_TRACE("cTqGigESession::SetCaptureMode");
  (void)mode;
  // Streaming is not provided by this session; these calls change nothing.
  return StatusNotSupported;
}

uint32_t cTqGigESession::GetCaptureMode() {
  TQ_TRACE("cTqGigESession::GetCaptureMode");
  return 0;
}

StatusCode cTqGigESession::PushFrame(void* frame) {
  TQ_TRACE("cTqGigESession::PushFrame");
  (void)frame;
  return StatusNotSupported;
}

StatusCode cTqGigESession::PopFrame(void*& frame) {
  TQ_TRACE("cTqGigESession::PopFrame");
  frame = nullptr;
  return StatusEmpty;
}

StatusCode cTqGigESession::PopFrames() {
  TQ_TRACE("cTqGigESession::PopFrames");
  return StatusOk;
}

StatusCode cTqGigESession::GetStats(void* stats, uint32_t size) {
  TQ_TRACE("cTqGigESession::GetStats");
  (void)stats;
  (void)size;
  return StatusNotSupported;
}

// ------------------------------------------------------------------- events

void cTqGigESession::HandleEvent(uint32_t kind) {
  TQ_TRACE("cTqGigESession::HandleEvent");
  // Passed straight to the session observers.
  NotifyObserver(kind);
}

void cTqGigESession::HandleDeviceEvent(uint32_t eventId) {
  TQ_TRACE("cTqGigESession::HandleDeviceEvent");
  // Runs on the listener's thread, from its HandleSignal.
  if (transport != nullptr) transport->HandleSessionDeviceEvent(this, eventId);
}

void cTqGigESession::HandleDeviceEvents(const uEventRecord* records, uint32_t count) {
  TQ_TRACE("cTqGigESession::HandleDeviceEvents");
  // Runs on the listener's thread; records are valid only during the call.
  if (transport != nullptr) transport->HandleSessionDeviceEvents(this, records, count);
}

// Runs on the controller's thread; the transport is told before the session observers.
void cTqGigESession::HandleLinkChange(int lost) {
  TQ_TRACE("cTqGigESession::HandleLinkChange");
  if (lost != 0) {
    // From here register access returns StatusNoContact, and Close skips giving control back.
    linked.store(false, std::memory_order_release);
    streamState.store(0, std::memory_order_release);
    if (transport != nullptr) transport->HandleSessionUnplugged(this);
    NotifyObserver(pTqSessionObserver::EventLost);
  } else {
    // The link returns but the session is not reopened; openFlags keep their value.
    linked.store(true, std::memory_order_release);
    if (transport != nullptr) transport->HandleSessionPlugged(this);
    NotifyObserver(pTqSessionObserver::EventBack);
  }
}
