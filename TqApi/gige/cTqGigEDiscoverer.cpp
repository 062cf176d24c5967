// Discoverer: rounds, answers, pings, seeks and announcements all run on the
// "GvDiscoverer" thread; callers on other threads only read or mark entries
// under the device-map lock and post messages.
#include "TqApi/gige/cTqGigEDiscoverer.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <span>

#include "TqApi/api/cTqTraceLog.h"
#include "TqApi/api/cTqTraceScope.h"
#include "TqApi/gige/TqBootAnnouncement.h"
#include "TqApi/gige/TqBootstrapRegisters.h"
#include "TqApi/gige/TqByteOrder.h"
#include "TqApi/gige/TqChecksum.h"
#include "TqApi/gige/TqGvcpCodes.h"
#include "TqApi/gige/TqGvcpRequestId.h"
#include "TqApi/gige/TqIpConfigPacket.h"
#include "TqApi/gige/TqNet.h"
#include "TqApi/gige/TqGvcpStatus.h"
#include "TqApi/gige/TqRegisterPackets.h"
#include "TqApi/gige/TqRegisterPieces.h"
#include "TqApi/gige/cTqMacPrefixFilter.h"
#include "TqApi/runtime/cTqMessage.h"

namespace {
// Every message posted to a worker goes ahead of nothing else in this program
// but is given the top priority all the same.
constexpr uint8_t WorkerPriority = 255;
constexpr uint32_t IdMask = 0x00FFFFFFu;

// The fields whose change is worth an event; the rest (serial number,
// versions, names of the maker) may change without one.
bool SameAddressing(const uDiscoveryData& a, const uDiscoveryData& b) {
  return a.currentIp == b.currentIp && a.currentSubnetMask == b.currentSubnetMask &&
         a.currentIpConfig == b.currentIpConfig && a.defaultGateway == b.defaultGateway;
}
bool SameName(const uDiscoveryData& a, const uDiscoveryData& b) {
  return std::memcmp(a.userDefinedName, b.userDefinedName, sizeof a.userDefinedName) == 0;
}
}  // namespace

cTqGigEDiscoverer::cTqGigEDiscoverer(pTqGigEDiscovererObserver* observer, bool periodic,
                                     bool subnet)
    : observer(observer),
      periodic(periodic),
      subnet(subnet),
      broadcast(uSocketAddress::Make(GvcpPort, LimitedBroadcast)) {
  TQ_TRACE("cTqGigEDiscoverer::cTqGigEDiscoverer");
  SetName("GvDiscoverer");
  // This platform needs no pause between the sends on successive adapters.
  oldSystem = false;
  if (status != StatusOk) return;
  for (const pTqBase* member :
       {static_cast<const pTqBase*>(&deviceMap), static_cast<const pTqBase*>(&portMap),
        static_cast<const pTqBase*>(&pollTimer), static_cast<const pTqBase*>(&pingTimer),
        static_cast<const pTqBase*>(&seekTimer)}) {
    if (member->status != StatusOk) {
      status = member->status;
      return;
    }
  }
  discoveryPort = new (std::nothrow) cTqPort(DiscoveryPortId, 0);
  if (discoveryPort == nullptr) {
    status = StatusNoResources;
    return;
  }
  if (discoveryPort->status != StatusOk) {
    status = discoveryPort->status;
    return;
  }
  buffer = new (std::nothrow) uint8_t[GvcpMaxDatagram]();
  if (buffer == nullptr) status = StatusNoResources;
}

cTqGigEDiscoverer::~cTqGigEDiscoverer() {
  TQ_TRACE("cTqGigEDiscoverer::~cTqGigEDiscoverer");
  // The loop calls back into this object: it must be over before anything
  // here goes away.
  Stop();
  WaitFor(0);
  portMap.DestroyPorts();
  delete capturePort;
  delete offeredPort;
  delete discoveryPort;
  delete[] buffer;
}

// ---------------------------------------------------------------------------
// Called from other threads

StatusCode cTqGigEDiscoverer::GetAddr(uint32_t id, uint32_t& address) {
  TQ_TRACE("cTqGigEDiscoverer::GetAddr");
  cTqAutoLock hold(deviceMap);
  const cTqGigEDeviceMap::uDevice* d = deviceMap.Find(id);
  if (d == nullptr) return StatusNoDevice;
  address = d->address.address;
  return StatusOk;
}

StatusCode cTqGigEDiscoverer::GetDevice(uint32_t id, uSocketAddress& destination,
                                        uMacAddress& deviceMac, uMacAddress& adapterMac,
                                        bool& announceFlag) {
  TQ_TRACE("cTqGigEDiscoverer::GetDevice");
  cTqAutoLock hold(deviceMap);
  const cTqGigEDeviceMap::uDevice* d = deviceMap.Find(id);
  if (d == nullptr) return StatusNoDevice;
  deviceMac = d->deviceMac;
  announceFlag = d->announceFlag;
  if (d->reachable) {
    // Unicast only when the system routes to the device's own IP address
    // through one of our adapters; a device on a foreign subnet is reached
    // by broadcast, which it accepts because the commands name it by MAC.
    uMacAddress routedVia;
    if (AdapterForDestination(d->data.currentIp, routedVia)) {
      destination = d->address;
      adapterMac = routedVia;
    } else {
      destination = broadcast;
      adapterMac = uMacAddress{};
    }
  } else {
    destination = broadcast;
    adapterMac = d->adapterMac;
  }
  return StatusOk;
}

StatusCode cTqGigEDiscoverer::GetDiscovery(uint32_t id, uDiscoveryData& data) {
  TQ_TRACE("cTqGigEDiscoverer::GetDiscovery");
  cTqAutoLock hold(deviceMap);
  const cTqGigEDeviceMap::uDevice* d = deviceMap.Find(id);
  if (d == nullptr) return StatusNoDevice;
  data = d->data;
  return StatusOk;
}

void cTqGigEDiscoverer::ForgetAnnounced(uint32_t id) {
  TQ_TRACE("cTqGigEDiscoverer::ForgetAnnounced");
  cTqAutoLock hold(deviceMap);
  const cTqGigEDeviceMap::uDevice* d = deviceMap.Find(id);
  if (d != nullptr && d->announcedOnly && !d->unwatched) deviceMap.Remove(id);
}

void cTqGigEDiscoverer::AgeAnnounced() {
  cTqAutoLock hold(deviceMap);
  std::vector<uint32_t> stale;
  cTqGigEDeviceMap::uCursor cursor;
  for (StatusCode r = deviceMap.Rewind(cursor); r == StatusOk; r = deviceMap.Next(cursor)) {
    cTqGigEDeviceMap::uDevice& d = *cursor.value;
    if (!d.announcedOnly || d.unwatched) continue;
    if (++d.roundsSinceAnnounced < AnnouncedRounds) continue;
    try {
      stale.push_back(*cursor.key);
    } catch (const std::bad_alloc&) {
      break;  // the next round goes on
    }
  }
  for (uint32_t id : stale) deviceMap.Remove(id);
}

uint32_t cTqGigEDiscoverer::DeviceCount() {
  cTqAutoLock hold(deviceMap);
  return deviceMap.Count();
}

bool cTqGigEDiscoverer::IsReachable(uint32_t id) {
  TQ_TRACE("cTqGigEWatcher::IsReachable");
  cTqAutoLock hold(deviceMap);
  const cTqGigEDeviceMap::uDevice* d = deviceMap.Find(id);
  return d != nullptr && d->reachable;
}

StatusCode cTqGigEDiscoverer::SetWatch(uint32_t id, bool watch, bool forget) {
  TQ_TRACE("cTqGigEDiscoverer::SetWatch");
  {
    cTqAutoLock hold(deviceMap);
    cTqGigEDeviceMap::uDevice* d = deviceMap.Find(id);
    if (d == nullptr) return StatusNoDevice;
    d->unwatched = !watch;
    if (!watch) return StatusOk;
    if (forget) {
      d->present = false;
      d->reachable = false;
    }
  }
  ArmPings();
  return StatusOk;
}

StatusCode cTqGigEDiscoverer::SeekDevice(uint32_t address, bool on) {
  TQ_TRACE("cTqGigEWatcher::SeekDevice");
  cTqAutoLock hold(deviceMap);
  if (on) {
    std::optional<uSocketAddress> target = MakeAddress(GvcpPort, TqSwapNet32(address));
    if (!target) return StatusNoResources;
    seekTarget = target;
  }
  auto* message = new (std::nothrow) cTqMessage(MessageSeek, on ? 1 : 0, 0, WorkerPriority);
  if (message != nullptr && (message->status != StatusOk || Post(message) != StatusOk))
    delete message;
  return StatusOk;
}

StatusCode cTqGigEDiscoverer::SetCapture(bool on) {
  TQ_TRACE("cTqGigEDiscoverer::SetCapture");
  // The capture port is bound here, on the caller's thread, so that a port
  // 3956 another program holds without sharing it is refused to the caller
  // (StatusInUse): a capture that cannot hear a single announcement must not
  // pass for one that is on. The discoverer's thread only attaches it. A
  // second switch-on while capture is on binds beside our own port (both
  // ask for address reuse) and that spare is dropped there.
  cTqPort* port = nullptr;
  if (on) {
    port = new (std::nothrow) cTqPort(CapturePortId, GvcpPort);
    if (port == nullptr) return StatusNoResources;
    if (port->status != StatusOk) {
      const StatusCode refused = port->status;
      delete port;
      return refused;
    }
  }
  // The switch itself is state, not the message: the discoverer's thread
  // applies whatever the last call asked for when any capture message
  // arrives, so a burst of switches ends in the last one's state.
  {
    cTqAutoLock hold(deviceMap);
    delete offeredPort;  // offered by an earlier call and not taken yet
    offeredPort = port;
    captureWanted = on;
  }
  auto* message = new (std::nothrow) cTqMessage(MessageCapture, on ? 1 : 0, 0, WorkerPriority);
  StatusCode result = StatusOk;
  if (message == nullptr || message->status != StatusOk) {
    result = StatusNoResources;
  } else if (Post(message) != StatusOk) {
    result = StatusNoMore;
  }
  if (result != StatusOk) {
    delete message;
    // Nobody will take the port: it goes, and the setting with it.
    cTqAutoLock hold(deviceMap);
    if (port != nullptr && offeredPort == port) {
      delete offeredPort;
      offeredPort = nullptr;
    }
  }
  return result;
}

StatusCode cTqGigEDiscoverer::ForceAddress(const char* macText, uint32_t address, uint32_t mask,
                                           uint32_t gateway) {
  TQ_TRACE("cTqGigEDiscoverer::ForceAddress");
  cTqAutoLock hold(deviceMap);
  // The message carries its own copy: the caller's text may be gone by the
  // time the discoverer's thread reads it.
  const size_t textLength = macText == nullptr ? 0 : std::strlen(macText);
  const size_t size = sizeof(uForceAddress) + textLength + 1;
  if (size > UINT32_MAX) return StatusNoResources;
  auto* message = new (std::nothrow)
      cTqMessage(MessageForceAddress, 0, static_cast<uint32_t>(size), WorkerPriority);
  if (message == nullptr) return StatusNoResources;
  if (message->status != StatusOk) {
    delete message;
    return StatusNoResources;
  }
  const uForceAddress addresses{address, mask, gateway};
  std::memcpy(message->data, &addresses, sizeof addresses);
  if (textLength != 0) std::memcpy(message->data + sizeof addresses, macText, textLength);
  // The data block is zero-filled, so the text is terminated.
  if (Post(message) != StatusOk) delete message;
  return StatusOk;
}

// ---------------------------------------------------------------------------
// The loop

StatusCode cTqGigEDiscoverer::Starting() {
  TQ_TRACE("cTqGigEDiscoverer::Starting");
  // An adapter whose port cannot be made now gets one at a later refresh.
  portMap.Build([this](pTqSignaler* s) { return Attach(s); }, subnet);
  // Thread priorities are left to the system on this platform.
  StatusCode r = Attach(&pollTimer);
  if (r == StatusOk) r = Attach(&pingTimer);
  if (r == StatusOk) r = Attach(&seekTimer);
  if (r == StatusOk) r = Attach(discoveryPort);
  if (r == StatusOk) r = pTqWorker::Starting();
  if (r != StatusOk) return r;
  if (periodic) {
    // The first round runs at once, not a second after start.
    auto* message = new (std::nothrow) cTqMessage(MessagePoll, 0, 0, WorkerPriority);
    if (message != nullptr && (message->status != StatusOk || Post(message) != StatusOk))
      delete message;
    pollTimer.Arm(PollPeriod);
  } else {
    pollTimer.Arm(QuietRefreshPeriod);
  }
  return StatusOk;
}

StatusCode cTqGigEDiscoverer::Ending(StatusCode result) {
  TQ_TRACE("cTqGigEDiscoverer::Ending");
  portMap.DetachPorts([this](pTqSignaler* s) { return Detach(s); });
  if (capturePort != nullptr) Detach(capturePort);
  Detach(&pollTimer);
  Detach(&pingTimer);
  Detach(&seekTimer);
  Detach(discoveryPort);
  pollTimer.Disarm();
  pingTimer.Disarm();
  seekTimer.Disarm();
  return pTqWorker::Ending(result);
}

StatusCode cTqGigEDiscoverer::HandleMessage(cTqMessage* message) {
  TQ_TRACE("cTqGigEDiscoverer::HandleMessage");
  switch (message->type) {
    case MessagePoll:
      DoPooling();
      return StatusOk;
    case MessageSeek:
      SwitchSeek(message->param != 0);
      return StatusOk;
    case MessageCapture:
      SwitchCapture();
      return StatusOk;
    case MessageForceAddress:
      SendForceAddress(*message);
      return StatusOk;
    default:
      return StatusUnexpected;
  }
}

StatusCode cTqGigEDiscoverer::HandleData(int32_t id) {
  TQ_TRACE("cTqGigEDiscoverer::HandleData");
  if (id == CapturePortId) {
    HandleSpying();
  } else if (id == DiscoveryPortId) {
    // The loop names the ready port only by its id, which every adapter port
    // shares with the discovery port: take one datagram from each port that
    // has one. Those left behind keep their port ready for the next turn.
    HandleAnswer(*discoveryPort);
    cTqPortMap::uCursor cursor;
    for (StatusCode r = portMap.Rewind(cursor); r == StatusOk; r = portMap.Next(cursor))
      if (cursor.value->port != nullptr) HandleAnswer(*cursor.value->port);
  }
  return StatusOk;
}

StatusCode cTqGigEDiscoverer::HandleTick(int32_t id) {
  TQ_TRACE("cTqGigEDiscoverer::HandleTick");
  switch (id) {
    case PollTimerId:
      DoPooling();
      break;
    case PingTimerId:
      PingRound();
      break;
    case SeekTimerId:
      SendSeek();
      break;
    default:
      break;
  }
  return StatusOk;
}

StatusCode cTqGigEDiscoverer::HandleError(StatusCode) {
  TQ_TRACE("cTqGigEDiscoverer::HandleError");
  return StatusOk;
}

// ---------------------------------------------------------------------------
// Discovery rounds

void cTqGigEDiscoverer::DoPooling() {
  TQ_TRACE("cTqGigEDiscoverer::DoPooling");
  AgeAnnounced();
  if (!periodic) {
    RefreshPorts();
    ++pollRounds;
    return;
  }
  tReports reports;
  bool pending = false;
  {
    cTqAutoLock hold(deviceMap);
    cTqGigEDeviceMap::uCursor cursor;
    for (StatusCode r = deviceMap.Rewind(cursor); r == StatusOk; r = deviceMap.Next(cursor)) {
      cTqGigEDeviceMap::uDevice& d = *cursor.value;
      if (d.seeked) {
        pending = true;
        continue;
      }
      if (!d.present || d.unwatched) continue;
      if (d.missedRounds >= GoneAfterMissedRounds) {
        d.present = false;
        Note(reports, TqDeviceEvent::Gone, *cursor.key, 0);
      } else {
        ++d.missedRounds;
        pending = true;
      }
    }
  }
  Report(reports);
  if (!pending) pingTimer.Disarm();
  if (pollRounds % RefreshEveryRounds == 0) RefreshPorts();

  const size_t length = BuildDiscoveryCommand(std::span(buffer, GvcpMaxDatagram), NextId());
  SendOnAdapters(broadcast, length, true);
  ++pollRounds;
}

void cTqGigEDiscoverer::RefreshPorts() {
  TQ_TRACE("cTqGigEDiscoverer::RefreshPorts");
  portMap.Refresh([this](pTqSignaler* s) { return Attach(s); },
                  [this](pTqSignaler* s) { return Detach(s); }, subnet);
}

void cTqGigEDiscoverer::SendOnAdapters(const uSocketAddress& to, size_t length, bool directed) {
  TQ_TRACE("cTqGigEDiscoverer::SendOnAdapters");
  if (length == 0) return;
  cTqPortMap::uCursor cursor;
  for (StatusCode r = portMap.Rewind(cursor); r == StatusOk; r = portMap.Next(cursor)) {
    cTqPortMap::uEntry& entry = *cursor.value;
    if (entry.port == nullptr) continue;
    // A failed send is repeated by the next round or tick.
    entry.port->SendTo(directed && subnet ? entry.broadcast : to, buffer, length);
    if (oldSystem) {
      cTqTimer pause;
      if (pause.status == StatusOk && pause.Arm(1) == StatusOk) pause.WaitFor(100);
    }
  }
}

// ---------------------------------------------------------------------------
// Answers

bool cTqGigEDiscoverer::HandleAnswer(cTqPort& port) {
  TQ_TRACE("cTqGigEWatcher::HandleAnswer");
  uSocketAddress sender;
  size_t length = 0;
  if (port.ReceiveFrom(&sender, buffer, GvcpMaxDatagram, length) != StatusOk) return false;
  const std::span<const uint8_t> datagram(buffer, length);
  uGvcpAckHeader header;
  if (!ReadAckHeader(datagram, header)) return true;
  // Register answers are told apart by their request ids, refusals and
  // answers with fewer values than asked included: they say how many
  // registers the device takes per command.
  if (header.acknowledge == GvcpCode::READREG_ACK &&
      header.length + GvcpHeaderSize == length) {
    HandleRegisterAnswer(sender, header, GvcpPayload(datagram, header.length), port);
    return true;
  }
  if (ClassifyDiscoveryAnswer(header, length) == eDiscoveryAnswer::Discovery) {
    uDiscoveryData data;
    // The maker's prefix by default, or the prefixes TQAPI_MAC_PREFIXES
    // named when the library was initialised.
    if (ReadDiscoveryData(GvcpPayload(datagram, header.length), data) &&
        cTqMacPrefixFilter::PassesCurrent(data.macHigh, data.macLow))
      UpdateDevice(sender, header, data, false, port);
  }
  return true;
}

void cTqGigEDiscoverer::UpdateDevice(const uSocketAddress& sender, const uGvcpAckHeader& header,
                                     const uDiscoveryData& data, bool seeked, cTqPort& port) {
  TQ_TRACE("cTqGigEDiscoverer::UpdateDevice");
  const uint32_t id = data.macLow & IdMask;
  tReports reports;
  {
    cTqAutoLock hold(deviceMap);
    cTqGigEDeviceMap::uDevice* d = deviceMap.Find(id);
    // The same answer again, through another adapter: taken once.
    if (d != nullptr && d->lastAnswerId == header.ackId) return;
    const bool known = d != nullptr;
    if (!known) {
      try {
        d = &deviceMap[id];
      } catch (StatusCode) {
        return;  // no memory: the next answer tries again
      }
    }
    const uint16_t checksum = TqInternetChecksum(&data, DiscoveryDataSize);
    d->adapterMac = port.GetAdapter();
    if (known && d->present) {
      if (checksum != d->checksum) {
        const bool sameAddressing = SameAddressing(data, d->data);
        if (!sameAddressing || !SameName(data, d->data)) {
          Note(reports, sameAddressing ? TqDeviceEvent::NameChanged : TqDeviceEvent::IpChanged,
               id, 0);
          d->data = data;
          d->checksum = checksum;
          d->address = sender;
        }
      }
    } else {
      // Found, or found again perhaps with other firmware: learned afresh. A
      // seek answer makes a device new to the table reachable at once; one
      // found again (or known from announcements) waits for its pings.
      d->privilege = 0;
      d->reachable = !known && seeked;
      d->readLimit = 0;
      d->address = sender;
      d->deviceMac = uMacAddress::FromWords(data.macHigh, data.macLow);
      d->checksum = checksum;
      d->data = data;
      Note(reports, TqDeviceEvent::Found, id, sender.address);
      if (d->reachable) Note(reports, TqDeviceEvent::Reachability, id, sender.address);
    }
    d->lastAnswerId = header.ackId;
    d->missedRounds = 0;
    d->present = true;
    d->announcedOnly = false;
    d->seeked = seeked;
  }
  Report(reports);
  ArmPings();
}

// ---------------------------------------------------------------------------
// Reachability

void cTqGigEDiscoverer::ArmPings() {
  if (!pingTimer.IsArmed()) pingTimer.Arm(PingPeriod);
}

void cTqGigEDiscoverer::PingRound() {
  TQ_TRACE("cTqGigEDiscoverer::PingRound");
  tReports reports;
  {
    cTqAutoLock hold(deviceMap);
    const bool freshRound = pingRounds % PingRoundsPerPing == 0;
    cTqGigEDeviceMap::uCursor cursor;
    for (StatusCode r = deviceMap.Rewind(cursor); r == StatusOk; r = deviceMap.Next(cursor)) {
      cTqGigEDeviceMap::uDevice& d = *cursor.value;
      if (!d.present || d.unwatched) continue;
      bool send = false;
      if (freshRound) {
        if (d.outstandingPings < UnreachableAfterPings) {
          send = true;
        } else {
          if (d.reachable) {
            d.reachable = false;
            TqTrace("%u is not reachable", *cursor.key);
            Note(reports, TqDeviceEvent::Reachability, *cursor.key, 0);
          }
          // A device known only from a seek has no discovery answers to keep
          // it present: losing its pings loses the device.
          if (d.seeked) {
            d.seeked = false;
            d.present = false;
            Note(reports, TqDeviceEvent::Gone, *cursor.key, 0);
          }
        }
      } else {
        send = d.outstandingPings != 0;
      }
      if (send) {
        ++d.outstandingPings;  // 8 bits wide: wraps after a long silence
        SendPing(d);
      }
    }
    ++pingRounds;
  }
  Report(reports);
}

uint16_t cTqGigEDiscoverer::NextId() {
  requestId = NextRequestId(requestId);
  return requestId;
}

void cTqGigEDiscoverer::SendPing(cTqGigEDeviceMap::uDevice& d) {
  static constexpr uint32_t both[2] = {BootstrapRegister::MacLow, BootstrapRegister::Privilege};
  static constexpr uint32_t capability[1] = {BootstrapRegister::GvcpCapability};
  const std::span<uint8_t> out(buffer, GvcpMaxDatagram);
  d.pingForm = d.readLimit == 0 ? PingProbing : d.readLimit == 1 ? PingSingly : PingTogether;
  d.pingId = NextId();
  if (d.pingForm == PingSingly) {
    size_t length = BuildReadRegCommand(out, GvcpFlag::AckRequired, d.pingId,
                                        std::span(both).first(1));
    if (length != 0) discoveryPort->SendTo(d.address, buffer, length);
    length = BuildReadRegCommand(out, GvcpFlag::AckRequired, NextId(), std::span(both).last(1));
    if (length != 0) discoveryPort->SendTo(d.address, buffer, length);
    return;
  }
  size_t length = BuildReadRegCommand(out, GvcpFlag::AckRequired, d.pingId, both);
  if (length != 0) discoveryPort->SendTo(d.address, buffer, length);
  if (d.pingForm == PingProbing) {
    length = BuildReadRegCommand(out, GvcpFlag::AckRequired, NextId(), capability);
    if (length != 0) discoveryPort->SendTo(d.address, buffer, length);
  }
}

void cTqGigEDiscoverer::MarkReachable(cTqGigEDeviceMap::uDevice& d, uint32_t id,
                                      const uSocketAddress& sender, tReports& reports) {
  if (!d.reachable) {
    d.reachable = true;
    Note(reports, TqDeviceEvent::Reachability, id, sender.address);
  }
  d.missedRounds = 0;
  d.outstandingPings = 0;
}

void cTqGigEDiscoverer::HandleRegisterAnswer(const uSocketAddress& sender,
                                             const uGvcpAckHeader& header,
                                             std::span<const uint8_t> payload, cTqPort& port) {
  if (HandleSeekAnswer(sender, header, payload, port)) return;
  HandlePingAnswer(sender, header, payload, header.length + GvcpHeaderSize);
}

void cTqGigEDiscoverer::HandlePingAnswer(const uSocketAddress& sender,
                                         const uGvcpAckHeader& header,
                                         std::span<const uint8_t> payload, size_t length) {
  TQ_TRACE("cTqGigEDiscoverer::HandlePingAnswer");
  const bool ok = header.status == GvcpStatus::SUCCESS;
  uint32_t values[2] = {};
  const size_t count = ReadRegAckValues(payload, values);
  const uint32_t first = TqSwapNet32(values[0]);
  bool pong = false;
  tReports reports;
  {
    cTqAutoLock hold(deviceMap);
    // The device whose last ping this answers (its first or second command).
    cTqGigEDeviceMap::uDevice* d = nullptr;
    uint32_t id = 0;
    bool firstCommand = false;
    cTqGigEDeviceMap::uCursor cursor;
    for (StatusCode r = deviceMap.Rewind(cursor); r == StatusOk; r = deviceMap.Next(cursor)) {
      cTqGigEDeviceMap::uDevice& e = *cursor.value;
      if (e.pingId == 0 || e.address.address != sender.address) continue;
      const bool isFirst = header.ackId == e.pingId;
      const bool isSecond = e.pingForm != PingTogether && header.ackId == NextRequestId(e.pingId);
      if (!isFirst && !isSecond) continue;
      d = &e;
      id = *cursor.key;
      firstCommand = isFirst;
      break;
    }
    if (d == nullptr) {
      // Answers no ping by its id (a device that gets ids wrong): two values
      // are still taken by the MAC word they carry, as ping answers always
      // were, so such a device is reachable though it cannot be scanned.
      pong = ok && count == 2 && payload.size() == 8;
    } else if (d->pingForm != PingSingly && firstCommand) {
      if (ok && count == 2) {
        // Both registers in one command: the device concatenates. The answer
        // is taken by the MAC word it carries, as ping answers always were.
        d->readLimit = static_cast<uint8_t>(ReadRegMaxCount);
        pong = true;
      } else {
        // Refused, or fewer values than asked: one register per command
        // from now on. The MAC word alone still shows the device is there.
        d->readLimit = 1;
        if (ok && count == 1) MarkReachable(*d, id, sender, reports);
      }
    } else if (d->pingForm == PingProbing) {
      // The capability register. A device already seen answering both
      // registers at once keeps doing so, whatever it advertises.
      if (ok && count == 1) {
        if (d->readLimit == 0) d->readLimit = static_cast<uint8_t>(RegistersPerCommand(first));
        MarkReachable(*d, id, sender, reports);
      }
    } else if (ok && count == 1) {
      // One register per command: the MAC register, then the privilege
      // register.
      MarkReachable(*d, id, sender, reports);
      if (!firstCommand && first != d->privilege) {
        d->privilege = first;
        Note(reports, TqDeviceEvent::PrivilegeChanged, id, first);
      }
    }
  }
  Report(reports);
  if (pong) HandlePong(sender, length);
}

void cTqGigEDiscoverer::HandlePong(const uSocketAddress& sender, size_t length) {
  TQ_TRACE("cTqGigEDiscoverer::HandlePong");
  uint32_t values[2] = {};
  ReadRegAckValues(std::span<const uint8_t>(buffer + GvcpHeaderSize, length - GvcpHeaderSize),
                   values);
  const uint32_t macLow = TqSwapNet32(values[0]);
  const uint32_t privilege = TqSwapNet32(values[1]);
  const uint32_t id = macLow & IdMask;
  tReports reports;
  {
    cTqAutoLock hold(deviceMap);
    cTqGigEDeviceMap::uDevice* d;
    try {
      d = &deviceMap[id];
    } catch (StatusCode) {
      return;
    }
    MarkReachable(*d, id, sender, reports);
    if (privilege != d->privilege) {
      d->privilege = privilege;
      Note(reports, TqDeviceEvent::PrivilegeChanged, id, privilege);
    }
  }
  Report(reports);
}

// ---------------------------------------------------------------------------
// Seek

void cTqGigEDiscoverer::SwitchSeek(bool on) {
  TQ_TRACE("cTqGigEDiscoverer::SwitchSeek");
  if (on) {
    {
      // A new target: nothing known of it yet.
      cTqAutoLock hold(deviceMap);
      seekHave = 0;
      seekLimit = 0;
      seekCapabilityId = 0;
      seekDone = false;
      seekPieceCount = 0;
    }
    seekTimer.Arm(SeekPeriod);
    SendSeek();
  } else {
    seekTimer.Disarm();
    cTqAutoLock hold(deviceMap);
    seekTarget.reset();
  }
}

void cTqGigEDiscoverer::SendSeek() {
  TQ_TRACE("cTqGigEDiscoverer::SendSeek");
  cTqAutoLock hold(deviceMap);
  if (!seekTarget || seekDone) return;
  const std::span<uint8_t> out(buffer, GvcpMaxDatagram);
  // The registers not answered yet, in runs of as many as the target takes
  // per command: all 22 in one command while nothing is known of it.
  const uint32_t perCommand = seekLimit == 0 ? SeekRegisterCount : seekLimit;
  seekPieceCount = 0;
  for (uint32_t i = 0; i < SeekRegisterCount;) {
    if ((seekHave & (1u << i)) != 0) {
      ++i;
      continue;
    }
    uint32_t n = 0;
    while (i + n < SeekRegisterCount && n < perCommand && (seekHave & (1u << (i + n))) == 0) ++n;
    const uSeekPiece piece{NextId(), static_cast<uint8_t>(i), static_cast<uint8_t>(n)};
    seekPieces[seekPieceCount++] = piece;
    const size_t length = BuildReadRegCommand(out, GvcpFlag::AckRequired, piece.id,
                                              std::span(SeekRegisters + i, n));
    SendOnAdapters(*seekTarget, length, false);
    i += n;
  }
  if (seekLimit == 0) {
    // Whether the target concatenates at all: a device that does not may
    // refuse the 22 at once, or not answer them.
    static constexpr uint32_t capability[1] = {BootstrapRegister::GvcpCapability};
    seekCapabilityId = NextId();
    const size_t length =
        BuildReadRegCommand(out, GvcpFlag::AckRequired, seekCapabilityId, capability);
    SendOnAdapters(*seekTarget, length, false);
  }
}

bool cTqGigEDiscoverer::HandleSeekAnswer(const uSocketAddress& sender,
                                         const uGvcpAckHeader& header,
                                         std::span<const uint8_t> payload, cTqPort& port) {
  TQ_TRACE("cTqGigEDiscoverer::HandleSeekAnswer");
  uint32_t values[SeekRegisterCount] = {};
  bool complete = false;
  bool again = false;
  {
    cTqAutoLock hold(deviceMap);
    if (!seekTarget || !(sender == *seekTarget)) return false;
    const bool ok = header.status == GvcpStatus::SUCCESS;
    uint32_t received[SeekRegisterCount] = {};
    const size_t count = ReadRegAckValues(payload, received);
    if (seekCapabilityId != 0 && header.ackId == seekCapabilityId) {
      if (seekDone) return true;
      if (ok && count == 1 && seekLimit == 0 &&
          RegistersPerCommand(TqSwapNet32(received[0])) == 1) {
        seekLimit = 1;
        again = true;
      }
    } else {
      const uSeekPiece* piece = nullptr;
      for (uint32_t i = 0; i < seekPieceCount; ++i)
        if (seekPieces[i].id == header.ackId) piece = &seekPieces[i];
      if (piece == nullptr) return false;  // perhaps a ping's answer
      if (seekDone) return true;           // the same answer through another adapter
      const uint32_t got = count < piece->count ? static_cast<uint32_t>(count) : piece->count;
      const uint32_t next =
          NextRegistersPerCommand(seekLimit == 0 ? SeekRegisterCount : seekLimit, piece->count,
                                  GvcpStatusToStatus(header.status), got);
      if (ok) {
        for (uint32_t i = 0; i < got; ++i) {
          seekValues[piece->first + i] = received[i];
          seekHave |= 1u << (piece->first + i);
        }
      }
      // Fewer values than asked, or a refusal of several at once: the rest
      // goes at once, in pieces the target takes.
      if (next != 0 && (seekLimit == 0 ? next < SeekRegisterCount : next < seekLimit)) {
        seekLimit = static_cast<uint8_t>(next);
        again = true;
      }
      if (seekHave == (1u << SeekRegisterCount) - 1) {
        complete = true;
        seekDone = true;
        again = false;
        std::memcpy(values, seekValues, sizeof values);
      }
    }
  }
  if (complete) {
    HandleSeeking(sender, header, values, port);
  } else if (again) {
    SendSeek();
  }
  return true;
}

void cTqGigEDiscoverer::HandleSeeking(const uSocketAddress& sender, const uGvcpAckHeader& header,
                                      const uint32_t (&values)[SeekRegisterCount],
                                      cTqPort& port) {
  TQ_TRACE("cTqGigEDiscoverer::HandleSeeking");
  UpdateDevice(sender, header, DiscoveryDataFromSeek(values), true, port);
  // The target stays until seeking is switched off.
  seekTimer.Disarm();
}

// ---------------------------------------------------------------------------
// IP setting by MAC and boot announcements

void cTqGigEDiscoverer::SendForceAddress(const cTqMessage& message) {
  TQ_TRACE("cTqGigEDiscoverer::SendForceAddress");
  if (message.data == nullptr || message.size <= sizeof(uForceAddress)) return;
  uForceAddress addresses;
  std::memcpy(&addresses, message.data, sizeof addresses);
  const char* text = reinterpret_cast<const char*>(message.data + sizeof addresses);
  uMacAddress mac;
  if (!uMacAddress::FromText(text, mac)) return;  // six fields or nothing is sent
  // Addressed by MAC and broadcast: the device may sit on another subnet, and
  // the acknowledge is not awaited.
  const size_t length =
      BuildIpSetByMacCommand(std::span(buffer, GvcpMaxDatagram), NextId(), mac,
                             addresses.address, addresses.mask, addresses.gateway);
  SendOnAdapters(broadcast, length, false);
}

void cTqGigEDiscoverer::SwitchCapture() {
  TQ_TRACE("cTqGigEDiscoverer::SwitchCapture");
  bool on;
  cTqPort* port;
  {
    cTqAutoLock hold(deviceMap);
    on = captureWanted;
    port = offeredPort;
    offeredPort = nullptr;
  }
  if (on) {
    // Capture already on keeps its port; the one offered is a spare. An
    // attach refused (every signaler slot of the loop taken) leaves capture
    // off: the one failure the caller, already answered, is not told of.
    if (capturePort == nullptr && port != nullptr && Attach(port) == StatusOk) {
      capturePort = port;
      port = nullptr;
      capturing.store(true, std::memory_order_release);
    }
    delete port;
  } else {
    delete port;
    if (capturePort == nullptr) return;
    if (Detach(capturePort) != StatusOk) return;
    delete capturePort;
    capturePort = nullptr;
    capturing.store(false, std::memory_order_release);
  }
}

void cTqGigEDiscoverer::HandleSpying() {
  TQ_TRACE("cTqGigEDiscoverer::HandleSpying");
  if (capturePort == nullptr) return;
  uSocketAddress sender;
  size_t length = 0;
  if (capturePort->ReceiveFrom(&sender, buffer, GvcpMaxDatagram, length) != StatusOk) return;
  uGvcpCommandHeader header;
  uBootAnnouncement announcement;
  if (!ReadBootAnnouncement(std::span<const uint8_t>(buffer, length), header, announcement)) return;
  const uint32_t id = announcement.macLow & IdMask;
  {
    cTqAutoLock hold(deviceMap);
    const bool fresh = !deviceMap.Exists(id);
    cTqGigEDeviceMap::uDevice* d;
    try {
      d = &deviceMap[id];
    } catch (StatusCode) {
      return;
    }
    if (fresh) d->announcedOnly = true;
    d->roundsSinceAnnounced = 0;
    d->deviceMac = uMacAddress::FromWords(announcement.macHigh, announcement.macLow);
    // A loader just out of reset is reached by broadcast, named by its MAC.
    d->reachable = false;
    d->announceFlag = (header.flags & BootAnnounceModeFlag) == 0;
  }
  if (observer != nullptr) observer->HandleDeviceChange(TqDeviceEvent::Announced, id, 0);
}

// ---------------------------------------------------------------------------
// Reports

void cTqGigEDiscoverer::Note(tReports& reports, uint32_t event, uint32_t id, uint32_t argument) {
  try {
    reports.push_back(uReport{event, id, argument});
  } catch (const std::bad_alloc&) {
  }
}

void cTqGigEDiscoverer::Report(const tReports& reports) {
  if (observer == nullptr) return;
  for (const uReport& r : reports) observer->HandleDeviceChange(r.event, r.id, r.argument);
}
