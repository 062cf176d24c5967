// The event listener ("GvLister") of a control session: receives the camera's
// events on a port of its own, acknowledges them, hands them to the session,
// and keeps a path open for them through firewalls with a pinhole packet
// every 30 s.
#pragma once

#include <atomic>
#include <cstdint>

#include "TqApi/gige/pTqGigEEventObserver.h"
#include "TqApi/gige/uEventRecord.h"
#include "TqApi/gige/uMacAddress.h"
#include "TqApi/gige/uSocketAddress.h"
#include "TqApi/runtime/pTqDrone.h"

class cTqPort;
class cTqSample;
class cTqTimer;

class cTqGigEListener : public pTqDrone {
 public:
  static constexpr int32_t portId = 0;
  static constexpr int32_t pinholeTimerId = 10;
  static constexpr int32_t injectedSignalId = 11;
  static constexpr uint32_t pinholePeriod = 30000;  // ms

  // The port is bound to the adapter with that MAC (status StatusNoDevice
  // when the adapter has no IPv4 address). Any failure is left in `status`.
  cTqGigEListener(const uMacAddress& adapter, pTqGigEEventObserver* observer,
                  uint32_t tickFrequency);
  // Stops the thread if the owner has not.
  ~cTqGigEListener() override;

  // The local UDP port events are received on (host order); 0 without port.
  uint16_t GetPort() const;
  // Where pinholes go (the camera's message channel source port). A target
  // with a port: one pinhole now and one every 30 s; port 0: no more pinholes.
  void SetPinholeTarget(const uSocketAddress& target);
  // The camera's address (network order): events and event data from any
  // other address are dropped unanswered, since anyone on the network can
  // send to the listener's port. 0 takes them from anywhere.
  void SetSource(uint32_t address);
  // Queues an event id for the observer's HandleDeviceEvent on the listener's
  // thread.
  StatusCode InjectEvent(uint32_t eventId);
  uint32_t GetTickFrequency() const { return tickFrequency; }

 protected:
  StatusCode Starting() override;
  StatusCode Ending(StatusCode status) override;
  void HandleData(int32_t id) override;
  void HandleTick(int32_t id) override;
  void HandleSignal(int32_t id) override;

 private:
  StatusCode SendPinhole();
  StatusCode SendAck(const uSocketAddress& destination, uint16_t acknowledge, uint16_t ackId);

  pTqGigEEventObserver* observer;
  uint32_t tickFrequency;
  cTqPort* port = nullptr;
  cTqSample* injected = nullptr;
  cTqTimer* pinholeTimer = nullptr;
  uSocketAddress pinholeTarget;  // under the loop's lock
  std::atomic<uint32_t> source{0};
  uint8_t* ackBuffer = nullptr;
  uint8_t* receiveBuffer = nullptr;
  uEventRecord* records = nullptr;
  size_t received = 0;
};
