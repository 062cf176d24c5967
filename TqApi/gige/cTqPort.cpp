// UDP port on Linux. The socket is non-blocking and its descriptor is the
// readiness handle (level-triggered: it stays readable while a datagram
// waits, and the receive clears it).
//
// A port on an adapter is bound to every local address and told apart by its
// interface: binding to the adapter's address would neither keep limited
// broadcasts on that adapter (the routing table picks the interface) nor let
// the port hear answers broadcast back to it. So every datagram is sent with
// IP_PKTINFO naming the adapter's interface and address, and a received
// datagram is taken only when it arrived on that interface or was addressed
// to the adapter's address.
#include "TqApi/gige/cTqPort.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "TqApi/api/cTqTraceScope.h"
#include "TqApi/gige/TqNet.h"

namespace {

sockaddr_in ToSystem(const uSocketAddress& a) {
  sockaddr_in s;
  std::memcpy(&s, &a, sizeof s);
  return s;
}

uSocketAddress FromSystem(const sockaddr_in& s) {
  uSocketAddress a;
  std::memcpy(static_cast<void*>(&a), &s, sizeof a);
  std::memset(a.zero, 0, sizeof a.zero);
  return a;
}

bool SetOption(int fd, int level, int name, int value) {
  return setsockopt(fd, level, name, &value, sizeof value) == 0;
}

// One datagram out of one interface, from that interface's address.
ssize_t SendThrough(int fd, sockaddr_in& to, const void* data, size_t length,
                    uint32_t interfaceIndex, uint32_t localAddress) {
  iovec part{const_cast<void*>(data), length};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  msghdr message{};
  message.msg_name = &to;
  message.msg_namelen = sizeof to;
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&message);
  c->cmsg_level = IPPROTO_IP;
  c->cmsg_type = IP_PKTINFO;
  c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
  in_pktinfo info{};
  info.ipi_ifindex = static_cast<int>(interfaceIndex);
  info.ipi_spec_dst.s_addr = htonl(localAddress);
  std::memcpy(CMSG_DATA(c), &info, sizeof info);
  return sendmsg(fd, &message, MSG_DONTROUTE);
}

// A limited broadcast from a port on every interface: the routing table
// would send it out of one interface at most (the default route's, or none
// without a default route), so one copy goes out of every adapter. -1 with
// errno untouched when no copy left.
ssize_t SendOnEveryAdapter(int fd, sockaddr_in& to, const void* data, size_t length) {
  ssize_t result = -1;
  const int saved = errno;
  const uint8_t count = AdapterCount();
  for (uint8_t i = 0; i < count; ++i) {
    uMacAddress mac;
    uint32_t address = 0;
    uint32_t index = 0;
    if (!AdapterUsableAt(i) || AdapterMacAt(i, mac) != StatusOk ||
        AdapterAddress(mac, address) != StatusOk || AdapterIndex(mac, index) != StatusOk)
      continue;
    const ssize_t n = SendThrough(fd, to, data, length, index, address);
    if (n >= 0) result = n;
  }
  errno = saved;
  return result;
}

}  // namespace

cTqPort::cTqPort(int32_t id, uint16_t localPort) : pTqSignaler(id, KindPort) {
  TQ_TRACE("cTqPort::cTqPort");
  Open(localPort);
}

cTqPort::cTqPort(int32_t id, const uMacAddress& adapterMac, uint16_t localPort)
    : pTqSignaler(id, KindPort), adapter(adapterMac), routed(false) {
  TQ_TRACE("cTqPort::cTqPort");
  if ((status = AdapterAddress(adapter, localAddress)) != StatusOk) return;
  if ((status = AdapterIndex(adapter, interfaceIndex)) != StatusOk) return;
  Open(localPort);
}

void cTqPort::Open(uint16_t localPort) {
  socketFd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
  if (socketFd < 0) {
    const int e = errno;
    status = (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) ? StatusNoResources
                                                                         : StatusNetworkFailure;
    return;
  }
  if (!SetOption(socketFd, SOL_SOCKET, SO_BROADCAST, 1)) {
    status = StatusNetworkFailure;
    return;
  }
  if (!routed) {
    SetOption(socketFd, SOL_SOCKET, SO_DONTROUTE, 1);
    // The arrival interface and address of each datagram, for the filter.
    if (!SetOption(socketFd, IPPROTO_IP, IP_PKTINFO, 1)) {
      status = StatusNetworkFailure;
      return;
    }
  }
  // A fixed port asks for address reuse before it binds, so that it can
  // share its number (boot-loader capture on 3956 beside another program).
  // A port the kernel numbers asks only once bound: asked before, the kernel
  // may hand one number to two of our sockets at once, and the answers for
  // one would reach the other.
  if (localPort != 0) SetOption(socketFd, SOL_SOCKET, SO_REUSEADDR, 1);
  // An ICMP port-unreachable must not surface as a receive error; on Linux
  // an unconnected socket reports none unless IP_RECVERR is on.
  if (!SetOption(socketFd, IPPROTO_IP, IP_RECVERR, 0)) {
    status = StatusNetworkFailure;
    return;
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(localPort);
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(socketFd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    // A port that could not take its local port would hear nothing, so every
    // bind failure fails the construction. A local port another socket holds
    // without sharing it is StatusInUse: the caller can tell the user that
    // someone else has it (boot-loader capture on 3956).
    const int e = errno;
    if (e == EADDRINUSE)
      status = StatusInUse;
    else
      status = (e == ENOBUFS || e == ENOMEM) ? StatusNoResources : NetErrorToStatus(e);
    return;
  }
  if (localPort == 0) SetOption(socketFd, SOL_SOCKET, SO_REUSEADDR, 1);
}

cTqPort::~cTqPort() {
  TQ_TRACE("cTqPort::~cTqPort");
  if (socketFd >= 0) close(socketFd);
}

StatusCode cTqPort::SendTo(const uSocketAddress& destination, const void* data, size_t length,
                           size_t* sent) {
  TQ_TRACE("cTqPort::SendTo");
  if (socketFd < 0) return StatusNetworkFailure;
  sockaddr_in to = ToSystem(destination);
  ssize_t n;
  if (routed) {
    n = -1;
    if (destination.Address() == LimitedBroadcast)
      n = SendOnEveryAdapter(socketFd, to, data, length);
    if (n < 0) n = sendto(socketFd, data, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  } else {
    n = SendThrough(socketFd, to, data, length, interfaceIndex, localAddress);
  }
  if (n < 0) return NetErrorToStatus();
  if (sent != nullptr) *sent = static_cast<size_t>(n);
  return StatusOk;
}

// One datagram off the socket. False when nothing (more) could be taken; then
// `status` says why. Datagrams an adapter port must not hear are skipped.
bool cTqPort::TakeDatagram(uSocketAddress* source, void* buffer, size_t capacity, size_t& length,
                           StatusCode& result) {
  if (socketFd < 0) {
    result = StatusNetworkFailure;
    return false;
  }
  for (;;) {
    sockaddr_in from{};
    iovec part{buffer, capacity};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    if (!routed) {
      message.msg_control = control;
      message.msg_controllen = sizeof control;
    }
    const ssize_t n = recvmsg(socketFd, &message, MSG_DONTWAIT);
    if (n < 0) {
      result = NetErrorToStatus();
      return false;
    }
    if (message.msg_flags & MSG_TRUNC) {
      result = StatusNetworkFailure;  // larger than the buffer: lost
      return false;
    }
    if (!routed) {
      bool ours = false;
      for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
        in_pktinfo info;
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        ours = static_cast<uint32_t>(info.ipi_ifindex) == interfaceIndex ||
               ntohl(info.ipi_addr.s_addr) == localAddress;
      }
      if (!ours) continue;
    }
    length = static_cast<size_t>(n);
    if (source != nullptr) *source = FromSystem(from);
    result = StatusOk;
    return true;
  }
}

StatusCode cTqPort::ReceiveFrom(uSocketAddress* source, void* buffer, size_t capacity,
                                size_t& length) {
  TQ_TRACE("cTqPort::ReceiveFrom");
  StatusCode result;
  TakeDatagram(source, buffer, capacity, length, result);
  return result;
}

StatusCode cTqPort::ReceiveBatch(uSocketAddress* source, uBatchBuffer* buffers, uint16_t count,
                                 size_t& total) {
  TQ_TRACE("cTqPort::ReceiveBatch");
  total = 0;
  StatusCode first = StatusOk;
  uint16_t taken = 0;
  for (uint16_t i = 0; i < count; ++i) buffers[i].length = 0;
  while (taken < count) {
    StatusCode s;
    size_t length = 0;
    if (!TakeDatagram(source, buffers[taken].data, buffers[taken].capacity, length, s)) {
      if (taken == 0) first = s;
      break;
    }
    buffers[taken].length = length;
    total += length;
    ++taken;
  }
  return taken > 0 ? StatusOk : first;
}

StatusCode cTqPort::Wait(uint32_t milliseconds) {
  TQ_TRACE("cTqPort::Wait");
  if (socketFd < 0) return StatusPlatformFailure;
  pollfd p{socketFd, POLLIN, 0};
  const int timeout = milliseconds == 0 ? -1 : static_cast<int>(milliseconds);
  int r;
  do {
    r = poll(&p, 1, timeout);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return StatusPlatformFailure;
  if (r == 0) return StatusTimeout;
  return (p.revents & POLLIN) ? StatusOk : StatusPlatformFailure;
}

uint16_t cTqPort::GetLocalPort() const {
  TQ_TRACE("cTqPort::GetLocalPort");
  if (socketFd < 0) return 0;
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (getsockname(socketFd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return ntohs(local.sin_port);
}

StatusCode cTqPort::SetReceiveBufferSize(int bytes) {
  TQ_TRACE("cTqPort::SetReceiveBufferSize");
  if (socketFd < 0 || !SetOption(socketFd, SOL_SOCKET, SO_RCVBUF, bytes))
    return StatusNetworkFailure;
  // Linux reports twice the size asked for (its bookkeeping share); less than
  // asked means the system capped it.
  int granted = 0;
  socklen_t length = sizeof granted;
  if (getsockopt(socketFd, SOL_SOCKET, SO_RCVBUF, &granted, &length) != 0 || granted < bytes)
    return StatusNetworkFailure;
  return StatusOk;
}

StatusCode cTqPort::SetSendBufferSize(int bytes) {
  TQ_TRACE("cTqPort::SetSendBufferSize");
  if (socketFd < 0 || !SetOption(socketFd, SOL_SOCKET, SO_SNDBUF, bytes))
    return StatusNetworkFailure;
  return StatusOk;
}

StatusCode cTqPort::JoinGroup(uint32_t group) {
  TQ_TRACE("cTqPort::JoinGroup");
  return ChangeMembership(IP_ADD_MEMBERSHIP, group);
}

StatusCode cTqPort::LeaveGroup(uint32_t group) {
  TQ_TRACE("cTqPort::LeaveGroup");
  return ChangeMembership(IP_DROP_MEMBERSHIP, group);
}

StatusCode cTqPort::ChangeMembership(int option, uint32_t group) {
  ip_mreqn request{};
  request.imr_multiaddr.s_addr = htonl(group);
  request.imr_address.s_addr = htonl(localAddress);
  request.imr_ifindex = static_cast<int>(interfaceIndex);
  if (socketFd < 0 || setsockopt(socketFd, IPPROTO_IP, option, &request, sizeof request) != 0)
    return StatusPlatformFailure;
  return StatusOk;
}
