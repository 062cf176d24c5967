// Event loop of the simulator: sockets, signals, the control socket and the device clock.
#include "sim/SimServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>

#include "sim/GvcpWire.h"

namespace {

// Caps how many datagrams one wake-up drains, so a flood cannot starve device timers and delayed
// sends; the rest stay in the socket for the next turn.
constexpr int kDatagramsPerTurn = 64;  // bounded work per wake-up, then timers get their turn
constexpr int kAcceptsPerTurn = 16;
// A pending partial control line over 64 KiB, or unsent replies over 16 MiB, gets the client
// dropped in ReadClient.
constexpr size_t kMaxControlLine = 64 * 1024;
constexpr size_t kMaxControlOutput = 16 * 1024 * 1024;

// Comparator for the std heap functions: with this "greater" ordering the heap's front is the
// datagram due soonest, which TimeoutMs and SendDue rely on.
bool Later(const SimDatagram& a, const SimDatagram& b) {
  return a.sendAt > b.sendAt;
}

// Reads errno, so it must be called right after the failing call, before anything else can
// overwrite it.
std::string Errno(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

SimServer::SimServer(SimDeviceSet& devices, SimControl& control, Options options)
    : devices_(devices), control_(control), options_(std::move(options)) {}

// The socket file is unlinked only when listen_ is still open. On the "in use" path listen_ is
// reset to -1, so another simulator's live socket is left alone.
SimServer::~SimServer() {
  for (auto& [fd, client] : clients_) close(fd);
  if (listen_ >= 0) {
    close(listen_);
    unlink(options_.controlPath.c_str());
  }
  for (int fd : {udp_, signals_, epoll_}) {
    if (fd >= 0) close(fd);
  }
}

// Opens each descriptor in turn and registers it with epoll. On failure it returns the reason and
// leaves the descriptors already opened for the destructor to close.
bool SimServer::Open(std::string* error) {
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0) return *error = Errno("epoll_create1"), false;

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  // The signals must be blocked before signalfd is made, or they would take their default action
  // instead of being read in Run. SIGPIPE is ignored so that writing to a closed control client
  // fails instead of ending the process.
  sigprocmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
  signals_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (signals_ < 0) return *error = Errno("signalfd"), false;

  udp_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (udp_ < 0) return *error = Errno("socket"), false;
  const int one = 1;
  setsockopt(udp_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  setsockopt(udp_, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  // IP_PKTINFO makes recvmsg report each datagram's destination address, which Deliver uses to
  // pick the device; Send uses the same option to choose the source address.
  setsockopt(udp_, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
  // A discovery round makes every device answer at once.
  const int buffer = 4 * 1024 * 1024;
  setsockopt(udp_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  setsockopt(udp_, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(options_.port);
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  // Bound to every address on the port, so unicasts to any local address and broadcasts all arrive
  // on this one socket.
  if (bind(udp_, reinterpret_cast<sockaddr*>(&any), sizeof any) < 0)
    return *error = Errno(("bind 0.0.0.0:" + std::to_string(options_.port)).c_str()), false;

  if (!options_.controlPath.empty()) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path needs room for the terminating NUL, hence the >= comparison.
    if (options_.controlPath.size() >= sizeof addr.sun_path)
      return *error = "control socket path too long: " + options_.controlPath, false;
    std::strcpy(addr.sun_path, options_.controlPath.c_str());
    listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listen_ < 0) return *error = Errno("socket"), false;
    // A socket file left by a simulator that died may be replaced; a live one may not.
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A successful connect means some process is still listening on that path.
    if (probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      close(probe);
      close(listen_);
      listen_ = -1;
      return *error = "control socket " + options_.controlPath + " is in use", false;
    }
    if (probe >= 0) close(probe);
    // bind fails on an existing path, so a stale socket file is removed first.
    unlink(addr.sun_path);
    if (bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 ||
        listen(listen_, 16) < 0) {
      *error = Errno(("control socket " + options_.controlPath).c_str());
      close(listen_);
      listen_ = -1;
      return false;
    }
  }

  // listen_ is -1 when no control path was given, and is skipped.
  for (int fd : {udp_, listen_, signals_}) {
    if (fd < 0) continue;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) < 0) return *error = Errno("epoll_ctl"), false;
  }
  // Forced, so the interface maps are filled before the first datagram arrives.
  RefreshInterfaces(SimClock::now(), true);
  return true;
}

void SimServer::RefreshInterfaces(SimTime now, bool force) {
  // Reading the interfaces is cheap but not free: at most once a second unless asked.
  if (!force && now - interfacesReadAt_ < std::chrono::seconds(1)) return;
  interfacesReadAt_ = now;
  ifaddrs* list = nullptr;
  // On failure the previous maps stay in use.
  if (getifaddrs(&list) != 0) return;
  localInterface_.clear();
  localBroadcasts_.clear();
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    const uint32_t a = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
    // Maps each local IPv4 address (host order) to its interface index for Send; an address listed
    // on several interfaces keeps the last one.
    localInterface_[a] = int(if_nametoindex(i->ifa_name));
    if ((i->ifa_flags & IFF_BROADCAST) && i->ifa_broadaddr) {
      localBroadcasts_.insert(
          ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_broadaddr)->sin_addr.s_addr));
    }
  }
  freeifaddrs(list);
}

bool SimServer::IsBroadcast(uint32_t destination) const {
  return destination == kSimLimitedBroadcast || localBroadcasts_.count(destination) != 0;
}

// Each turn waits for the next deadline or an event, handles ready descriptors, advances every
// device's timers, then sends or delays everything produced. Datagrams caused by control commands
// join the same out vector and also pass through Queue.
int SimServer::Run() {
  if (options_.verbose) {
    std::cerr << "tarnwick-camsim: serving " << devices_.Size() << " devices on port "
              << options_.port << "\n";
  }
  std::vector<SimDatagram> out;
  epoll_event events[16];
  while (!stop_) {
    const int timeout = TimeoutMs(SimClock::now());
    const int n = epoll_wait(epoll_, events, 16, timeout);
    // On EINTR n is negative, so the event loop body is skipped and the turn goes straight on to
    // timers.
    if (n < 0 && errno != EINTR) {
      std::cerr << "tarnwick-camsim: " << Errno("epoll_wait") << "\n";
      return 1;
    }
    const SimTime now = SimClock::now();
    out.clear();
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == udp_) {
        ReadDatagrams(now, out);
      } else if (fd == listen_) {
        Accept();
      } else if (fd == signals_) {
        signalfd_siginfo info;
        while (read(signals_, &info, sizeof info) == sizeof info) {
          if (options_.verbose) {
            std::cerr << "tarnwick-camsim: signal " << info.ssi_signo << ", stopping\n";
          }
          stop_ = true;
        }
      } else if (clients_.count(fd)) {
        // Hang-up and error are read too, so a closed client shows up as recv returning 0 and is
        // dropped.
        if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) ReadClient(fd, now, out);
        // ReadClient may have dropped the client, so membership is checked again before writing.
        if (clients_.count(fd) && (events[i].events & EPOLLOUT)) WriteClient(fd);
      }
    }
    for (size_t d = 0; d < devices_.Size(); ++d) {
      SimDevice& device = devices_.At(d);
      const size_t first = out.size();
      device.Advance(now, out);
      Collect(device, out, first);
    }
    Queue(out, now);
    // Takes a fresh clock reading, because handling this turn took time and more delayed datagrams
    // may now be due.
    SendDue(SimClock::now());
    if (control_.QuitRequested()) stop_ = true;
  }
  // Answers already owed to control clients (the quit command's own) still go out.
  for (auto& [fd, client] : clients_) {
    if (!client.out.empty()) {
      ssize_t ignored = send(fd, client.out.data(), client.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      (void)ignored;
    }
  }
  if (options_.verbose) std::cerr << "tarnwick-camsim: stopped\n";
  return 0;
}

// Takes the earliest of all device deadlines and the delayed heap's front, in milliseconds for
// epoll_wait. It returns -1 to block when nothing is scheduled, 0 when something is already due,
// and otherwise a value capped at 60 s; a deadline 2.3 ms ahead gives 3.
int SimServer::TimeoutMs(SimTime now) const {
  std::optional<SimTime> next;
  for (size_t d = 0; d < devices_.Size(); ++d) {
    auto t = devices_.At(d).NextDeadline();
    if (t && (!next || *t < *next)) next = t;
  }
  if (!delayed_.empty() && (!next || delayed_.front().sendAt < *next))
    next = delayed_.front().sendAt;
  if (!next) return -1;
  if (*next <= now) return 0;
  // Round up: waking a little late is harmless, waking early only spins.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
  return int(std::min<int64_t>(ms, 60000));
}

void SimServer::ReadDatagrams(SimTime now, std::vector<SimDatagram>& out) {
  uint8_t buffer[2048];
  for (int i = 0; i < kDatagramsPerTurn; ++i) {
    sockaddr_in from{};
    iovec iov{buffer, sizeof buffer};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(udp_, &msg, MSG_DONTWAIT);
    if (n < 0) return;  // EAGAIN: all read; other errors: try again next turn
    // Stays 0 when no packet-info message came with the datagram.
    uint32_t destination = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
        in_pktinfo info;
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        destination = ntohl(info.ipi_addr.s_addr);
      }
    }
    const SimEndpoint sender{ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)};
    // Datagrams a device itself sent to a broadcast come back to this socket: not for us.
    if (localInterface_.count(sender.address) && sender.port == options_.port) continue;
    Deliver(std::span<const uint8_t>(buffer, size_t(n)), sender, destination, now, out);
  }
}

// Unicast goes to the device now at that address, or else to the one whose home address it is when
// that device's current address is not local. Otherwise broadcasts go to every device with the
// broadcast flag set, and anything else is dropped.
void SimServer::Deliver(std::span<const uint8_t> datagram, const SimEndpoint& from,
                        uint32_t destination, SimTime now, std::vector<SimDatagram>& out) {
  if (datagram.size() > GvcpWire::kMaxDatagram) return;
  SimDevice* device = devices_.ByAddress(destination);
  if (!device) {
    // A device given an address this host lacks cannot be reached there; it goes on
    // listening at the address it was set up with (and sends from it, see Collect).
    device = devices_.ByHomeAddress(destination);
    // A device whose current address exists on this host is reachable there, so its home address
    // no longer reaches it.
    if (device && localInterface_.count(device->Address())) device = nullptr;
  }
  if (device) {
    const size_t first = out.size();
    device->Receive(datagram, from, destination, false, now, out);
    Collect(*device, out, first);
    return;
  }
  if (!IsBroadcast(destination)) {
    // An unknown broadcast address may belong to an interface that appeared lately; the refresh is
    // throttled to once a second.
    RefreshInterfaces(now, false);
    if (!IsBroadcast(destination)) return;
  }
  for (size_t d = 0; d < devices_.Size(); ++d) {
    SimDevice& device = devices_.At(d);
    const size_t first = out.size();
    device.Receive(datagram, from, destination, true, now, out);
    Collect(device, out, first);
  }
}

// Only entries from first onward are this device's output, so datagrams of devices handled earlier
// are never rewritten.
void SimServer::Collect(SimDevice& device, std::vector<SimDatagram>& produced, size_t first) {
  // A device whose address was changed to one this host does not have still has to send
  // from somewhere: it keeps using the address it was set up with.
  for (size_t i = first; i < produced.size(); ++i) {
    if (!localInterface_.count(produced[i].source.address)) {
      RefreshInterfaces(SimClock::now(), false);
      if (!localInterface_.count(produced[i].source.address))
        produced[i].source.address = device.Profile().ip;
    }
  }
}

// Due datagrams go out now and later ones enter the heap; the vector is emptied either way so Run
// can reuse it.
void SimServer::Queue(std::vector<SimDatagram>& out, SimTime now) {
  for (SimDatagram& d : out) {
    if (d.sendAt <= now) {
      Send(d);
    } else {
      delayed_.push_back(std::move(d));
      std::push_heap(delayed_.begin(), delayed_.end(), Later);
    }
  }
  out.clear();
}

void SimServer::SendDue(SimTime now) {
  while (!delayed_.empty() && delayed_.front().sendAt <= now) {
    // pop_heap moves the earliest entry to the back, where it is sent and then removed.
    std::pop_heap(delayed_.begin(), delayed_.end(), Later);
    Send(delayed_.back());
    delayed_.pop_back();
  }
}

void SimServer::Send(const SimDatagram& d) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(d.destination.port);
  to.sin_addr.s_addr = htonl(d.destination.address);
  iovec iov{const_cast<uint8_t*>(d.bytes.data()), d.bytes.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  msghdr msg{};
  msg.msg_name = &to;
  msg.msg_namelen = sizeof to;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = IPPROTO_IP;
  c->cmsg_type = IP_PKTINFO;
  c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
  in_pktinfo info{};
  // Answer from the device's own address, out of the interface that address lives on (a
  // limited broadcast would otherwise follow the routing table).
  info.ipi_spec_dst.s_addr = htonl(d.source.address);
  // An unknown source address gives interface index 0, leaving the choice of interface to the
  // kernel.
  auto it = localInterface_.find(d.source.address);
  info.ipi_ifindex = it != localInterface_.end() ? it->second : 0;
  std::memcpy(CMSG_DATA(c), &info, sizeof info);
  if (sendmsg(udp_, &msg, MSG_DONTWAIT) < 0) {
    // The first failure is always reported and later ones only when verbose, so a lasting failure
    // does not flood the error stream.
    if (sendFailures_++ == 0 || options_.verbose) {
      std::cerr << "tarnwick-camsim: " << Errno(("send to " + d.destination.Text()).c_str())
                << "\n";
    }
  }
}

void SimServer::Accept() {
  // Accepts up to kAcceptsPerTurn connections per wake-up; epoll is level-triggered here, so any
  // left waiting are reported again next turn.
  for (int i = 0; i < kAcceptsPerTurn; ++i) {
    const int fd = accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) < 0) {
      close(fd);
      continue;
    }
    // A client is added only after epoll registration succeeds, so every client in the map is
    // watched.
    clients_[fd] = Client{};
  }
}

// One recv per event. Complete lines go to the control in order, and each answer is appended with
// a newline. A trailing partial line stays in client.in, so "a\nb" handles "a" and keeps "b". A CR
// before the LF is stripped, and blank lines get no answer.
void SimServer::ReadClient(int fd, SimTime now, std::vector<SimDatagram>& out) {
  Client& client = clients_[fd];
  char buffer[4096];
  const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
    DropClient(fd);
    return;
  }
  if (n < 0) return;
  client.in.append(buffer, size_t(n));
  size_t start = 0;
  for (size_t nl; (nl = client.in.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string line = client.in.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    client.out += control_.Handle(line, now, out) + "\n";
  }
  client.in.erase(0, start);
  // The limits are checked after complete lines are consumed, so only an unfinished line counts
  // toward kMaxControlLine.
  if (client.in.size() > kMaxControlLine || client.out.size() > kMaxControlOutput) {
    // A client that sends endless lines or never reads is dropped, not buffered for.
    DropClient(fd);
    return;
  }
  WriteClient(fd);
}

// Sends until the buffer is empty or the socket would block, then asks for EPOLLOUT only while
// output is left, so an idle client does not keep waking the loop.
void SimServer::WriteClient(int fd) {
  Client& client = clients_[fd];
  while (!client.out.empty()) {
    const ssize_t n = send(fd, client.out.data(), client.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno != EAGAIN && errno != EINTR) {
        DropClient(fd);
        return;
      }
      break;
    }
    client.out.erase(0, size_t(n));
  }
  epoll_event ev{};
  ev.events = client.out.empty() ? uint32_t(EPOLLIN) : uint32_t(EPOLLIN | EPOLLOUT);
  ev.data.fd = fd;
  epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &ev);
}

// Erasing the map entry last makes Run's clients_ check skip any events already fetched for this
// descriptor in the same turn.
void SimServer::DropClient(int fd) {
  epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
  close(fd);
  clients_.erase(fd);
}
