// One UDP socket wrapped as a signaler: an event loop waits on its descriptor
// and is told when a datagram is readable. A port is bound either to every
// interface or to one adapter, in which case everything it sends, limited
// broadcasts included, leaves through that adapter only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "TqApi/gige/uMacAddress.h"
#include "TqApi/gige/uSocketAddress.h"
#include "TqApi/runtime/pTqBase.h"
#include "TqApi/runtime/pTqSignaler.h"

class cTqPort : public pTqSignaler, public pTqBase {
 public:
  // One buffer of a ReceiveBatch: the caller fills data and capacity, the
  // port writes the length received (0 for buffers left unused).
  struct uBatchBuffer {
    void* data = nullptr;
    size_t capacity = 0;
    size_t length = 0;
  };

  // Bound to every interface, on `localPort` (0 = any free port); status
  // StatusInUse when another socket holds that port without sharing it.
  cTqPort(int32_t id, uint16_t localPort);
  // Bound to the adapter with that MAC; status StatusNoDevice (and no
  // socket) when the adapter has no IPv4 address, StatusNoResources /
  // StatusNetworkFailure when the list cannot be read.
  cTqPort(int32_t id, const uMacAddress& adapter, uint16_t localPort);
  ~cTqPort() override;

  // The socket descriptor: readable while at least one datagram waits.
  TqWaitHandle GetHandle() const override { return socketFd; }

  // One datagram. Failure: NetErrorToStatus.
  StatusCode SendTo(const uSocketAddress& destination, const void* data, size_t length,
                    size_t* sent = nullptr);
  // One non-blocking receive; nothing waiting is a failure
  // (StatusNetworkFailure). A datagram larger than `capacity` is lost and
  // reported as StatusNetworkFailure.
  StatusCode ReceiveFrom(uSocketAddress* source, void* buffer, size_t capacity, size_t& length);
  // Receives one datagram into each buffer in turn until a receive fails or
  // the list is full; fails only when nothing at all was received. `source`
  // gets the sender of the last datagram taken.
  StatusCode ReceiveBatch(uSocketAddress* source, uBatchBuffer* buffers, uint16_t count,
                          size_t& total);
  // Blocks until a datagram is readable: StatusOk, StatusTimeout on time-out,
  // StatusPlatformFailure if the wait fails. 0 ms waits without limit.
  StatusCode Wait(uint32_t milliseconds);

  // Host order; 0 when the system cannot tell.
  uint16_t GetLocalPort() const;
  // The adapter's address (host order); 0 for a port on every interface.
  uint32_t GetLocalAddress() const { return localAddress; }
  uMacAddress GetAdapter() const { return adapter; }
  bool IsRouted() const { return routed; }

  // Sets the buffer and reads it back; StatusNetworkFailure when refused or
  // granted smaller.
  StatusCode SetReceiveBufferSize(int bytes);
  StatusCode SetSendBufferSize(int bytes);
  // Multicast membership on the port's own local address;
  // StatusPlatformFailure on failure.
  StatusCode JoinGroup(uint32_t group);
  StatusCode LeaveGroup(uint32_t group);

 private:
  void Open(uint16_t localPort);
  // IP_ADD_MEMBERSHIP or IP_DROP_MEMBERSHIP on the port's adapter.
  StatusCode ChangeMembership(int option, uint32_t group);
  bool TakeDatagram(uSocketAddress* source, void* buffer, size_t capacity, size_t& length,
                    StatusCode& status);

  int socketFd = -1;
  uMacAddress adapter;          // zero for a port on every interface
  bool routed = true;           // false for a port bound to one adapter
  uint32_t localAddress = 0;    // host order; the adapter's address
  uint32_t interfaceIndex = 0;  // the adapter's interface, chosen per datagram when sending
};
