// cTqGigEListener: everything but SetPinholeTarget and InjectEvent runs on the
// listener's own thread, under its loop's lock.
#include "TqApi/gige/cTqGigEListener.h"

#include <initializer_list>
#include <new>
#include <span>

#include "TqApi/api/cTqTraceScope.h"
#include "TqApi/gige/TqEventPacket.h"
#include "TqApi/gige/TqGvcpCodes.h"
#include "TqApi/gige/TqGvcpHeaders.h"
#include "TqApi/gige/TqGvcpRequestId.h"
#include "TqApi/gige/cTqPort.h"
#include "TqApi/runtime/cTqSample.h"
#include "TqApi/runtime/cTqTimer.h"

namespace {

// The pinhole is never answered: header only, no flags. Its request id is
// never matched, but standard devices take 0 for an invalid command, so it
// carries the first id a counter gives.
constexpr uint16_t pinholeRequestId = GvcpFirstRequestId;

}  // namespace

cTqGigEListener::cTqGigEListener(const uMacAddress& adapter, pTqGigEEventObserver* observer,
                                 uint32_t tickFrequency)
    : observer(observer), tickFrequency(tickFrequency) {
  TQ_TRACE("cTqGigEListener::cTqGigEListener");
  SetName("GvLister");
  // The target starts with port 0, and only SetPinholeTarget arms the timer, so no pinhole goes
  // out until it is given a port.
  pinholeTarget.port = 0;
  pinholeTarget.address = 0;
  // A failure the base already reported stops construction before any allocation; the destructor
  // then deletes only null pointers.
  if (status != StatusOk) return;
  // The () value-initializes the buffers, so they start zeroed.
  ackBuffer = new (std::nothrow) uint8_t[GvcpMaxDatagram]();
  receiveBuffer = new (std::nothrow) uint8_t[GvcpMaxDatagram]();
  records = new (std::nothrow) uEventRecord[EventRecordsPerPacket];
  // Allocation stops at the first failure and leaves the reason in status; members not reached
  // stay null, and the later methods check them before use.
  if (ackBuffer == nullptr || receiveBuffer == nullptr || records == nullptr) {
    status = StatusNoResources;
    return;
  }
  // The port carries portId, the id HandleData checks before reading from it.
  port = new (std::nothrow) cTqPort(portId, adapter, 0);
  if (port == nullptr) {
    status = StatusNoResources;
    return;
  }
  // The port object can exist yet fail (StatusNoDevice for an adapter without IPv4); its status
  // becomes the listener's.
  if (port->status != StatusOk) {
    status = port->status;
    return;
  }
  injected = new (std::nothrow) cTqSample(injectedSignalId);
  pinholeTimer = new (std::nothrow) cTqTimer(pinholeTimerId);
  if (injected == nullptr || pinholeTimer == nullptr) {
    status = StatusNoResources;
    return;
  }
  // The sample is checked before the timer, so when both failed the sample's status is the one
  // kept.
  if (injected->status != StatusOk)
    status = injected->status;
  else if (pinholeTimer->status != StatusOk)
    status = pinholeTimer->status;
}

cTqGigEListener::~cTqGigEListener() {
  TQ_TRACE("cTqGigEListener::~cTqGigEListener");
  // The owner stops the thread first; a listener destroyed running would have
  // its handlers run on freed members.
  if (pTqThread::IsAlive()) {
    Stop();
    WaitFor(0);
  }
  // Members are freed in the reverse of the order the constructor made them.
  delete pinholeTimer;
  delete injected;
  delete port;
  delete[] records;
  delete[] receiveBuffer;
  delete[] ackBuffer;
}

uint16_t cTqGigEListener::GetPort() const {
  TQ_TRACE("cTqGigEListener::GetPort");
  // 0 when the constructor failed before creating the port.
  return port != nullptr ? port->GetLocalPort() : 0;
}

// Runs on the caller's thread; the target is stored even when the timer is missing, but then no
// pinhole is sent or scheduled.
void cTqGigEListener::SetPinholeTarget(const uSocketAddress& target) {
  TQ_TRACE("cTqGigEListener::SetPinholeTarget");
  // The loop's lock keeps the target whole for the timer handler.
  cTqAutoLock hold(lock);
  pinholeTarget = target;
  if (pinholeTimer == nullptr) return;
  if (target.Port() != 0) {
    // SendPinhole reads pinholeTarget, so it runs after the assignment and under the same lock;
    // its status is dropped.
    SendPinhole();
    pinholeTimer->Arm(pinholePeriod);
  } else {
    pinholeTimer->Disarm();
  }
}

void cTqGigEListener::SetSource(uint32_t address) {
  // Release pairs with the acquire in HandleData, so the next datagram received is filtered by the
  // new address.
  source.store(address, std::memory_order_release);
}

// Safe to call from any thread: Push queues the id and signals the loop, whose HandleSignal pops
// it; Push's status is returned.
StatusCode cTqGigEListener::InjectEvent(uint32_t eventId) {
  TQ_TRACE("cTqGigEListener::InjectEvent");
  if (injected == nullptr) return StatusNoResources;
  return injected->Push(eventId);
}

StatusCode cTqGigEListener::SendPinhole() {
  TQ_TRACE("cTqGigEListener::SendPinhole");
  if (port == nullptr) return StatusNoResources;
  // Its own buffer: SetPinholeTarget sends from the caller's thread.
  uint8_t pinhole[GvcpHeaderSize];
  const size_t n =
      BuildGvcpCommand(std::span<uint8_t>(pinhole), 0, GvcpCode::PINHOLE_CMD, pinholeRequestId);
  // The pinhole is header-only; 0 means the header could not be built.
  if (n == 0) return StatusUnexpected;
  return port->SendTo(pinholeTarget, pinhole, n);
}

// Uses the shared ackBuffer, so it must run only on the listener's thread, as HandleData does.
StatusCode cTqGigEListener::SendAck(const uSocketAddress& destination, uint16_t acknowledge,
                                    uint16_t ackId) {
  TQ_TRACE("cTqGigEListener::SendAck");
  const size_t n =
      BuildEventAck(std::span<uint8_t>(ackBuffer, GvcpMaxDatagram), acknowledge, ackId);
  if (n == 0) return StatusUnexpected;
  return port->SendTo(destination, ackBuffer, n);
}

StatusCode cTqGigEListener::Starting() {
  TQ_TRACE("cTqGigEListener::Starting");
  if (port == nullptr || injected == nullptr || pinholeTimer == nullptr) return StatusNoResources;
  // Attached in the order port, timer, sample; the first failure is returned and the base's
  // Starting is not reached.
  for (pTqSignaler* s : std::initializer_list<pTqSignaler*>{port, pinholeTimer, injected}) {
    StatusCode r = Attach(s);
    if (r != StatusOk) return r;
  }
  return pTqDrone::Starting();
}

StatusCode cTqGigEListener::Ending(StatusCode status) {
  TQ_TRACE("cTqGigEListener::Ending");
  // The timer is disarmed and each signaler detached in the reverse of Starting's order, each only
  // if it was created, before the base ends.
  if (pinholeTimer != nullptr) {
    pinholeTimer->Disarm();
    Detach(pinholeTimer);
  }
  if (injected != nullptr) Detach(injected);
  if (port != nullptr) Detach(port);
  return pTqDrone::Ending(status);
}

void cTqGigEListener::HandleData(int32_t id) {
  TQ_TRACE("cTqGigEListener::HandleData");
  if (id != portId || port == nullptr) return;
  uSocketAddress sender;
  size_t length = 0;
  // A failed receive drops the datagram silently.
  if (port->ReceiveFrom(&sender, receiveBuffer, GvcpMaxDatagram, length) != StatusOk) return;
  const uint32_t camera = source.load(std::memory_order_acquire);
  // With source set, a datagram from any other address is dropped before parsing, so it gets no
  // ack; source 0 skips this check.
  if (camera != 0 && sender.address != camera) return;
  received = length;
  const std::span<const uint8_t> datagram(receiveBuffer, length);
  uGvcpCommandHeader header;
  // A datagram whose command header cannot be read is dropped unanswered.
  if (!ReadIncomingCommand(datagram, header)) return;
  const bool wantsAck = (header.flags & GvcpFlag::AckRequired) != 0;
  if (header.command == GvcpCode::EVENT_CMD) {
    // Acknowledged first: the camera retransmits until it hears back, however
    // long the observer takes.
    if (wantsAck) SendAck(sender, GvcpCode::EVENT_ACK, header.requestId);
    tGvcpEvents events;
    const size_t n = ReadEvents(GvcpPayload(datagram, header.length), events);
    // A payload with no readable events is still acknowledged, since the ack went out before
    // parsing.
    if (n == 0) return;
    for (size_t i = 0; i < n; ++i) {
      // Each record is zeroed first, so fields not copied from the packet are 0.
      records[i] = uEventRecord{};
      records[i].eventId = events[i].eventId;
      records[i].timestampLow = events[i].timestampLow;
      records[i].timestampHigh = events[i].timestampHigh;
      records[i].blockId = events[i].blockId;
    }
    // The records array is reused for the next datagram, so the observer must copy what it keeps.
    if (observer != nullptr) observer->HandleDeviceEvents(records, static_cast<uint32_t>(n));
  } else if (header.command == GvcpCode::EVENTDATA_CMD) {
    // The data itself is not used; the camera only needs to hear back.
    if (wantsAck) SendAck(sender, GvcpCode::EVENTDATA_ACK, header.requestId);
  }
}

void cTqGigEListener::HandleTick(int32_t id) {
  // Each timer tick resends the pinhole to the current target; send errors are ignored and the
  // timer keeps its period.
  if (id == pinholeTimerId) SendPinhole();
}

void cTqGigEListener::HandleSignal(int32_t id) {
  TQ_TRACE("cTqGigEListener::HandleSignal");
  if (id != injectedSignalId || injected == nullptr) return;
  uint32_t eventId = 0;
  // One signal drains every queued id; a stop request ends the loop early and leaves the rest
  // queued.
  while (!IsStopRequested() && injected->Pop(eventId) == StatusOk) {
    if (observer != nullptr) observer->HandleDeviceEvent(eventId);
  }
}
