// The simulator's single event loop: one UDP socket on the GVCP port for every device, the
// control socket and its clients, the signals that end the run, and the clock that drives
// the devices. Idle devices cost nothing: the loop sleeps until the next device deadline.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sim/SimControl.h"
#include "sim/SimDatagram.h"
#include "sim/SimDeviceSet.h"

class SimServer {
 public:
  struct Options {
    uint16_t port = 3956;
    std::string controlPath;  // empty: no control socket
    bool verbose = false;
  };

  SimServer(SimDeviceSet& devices, SimControl& control, Options options);
  ~SimServer();
  SimServer(const SimServer&) = delete;
  SimServer& operator=(const SimServer&) = delete;

  // Opens the sockets and takes over SIGTERM, SIGINT and SIGHUP; false with a reason.
  bool Open(std::string* error);
  // Serves until a signal or the quit command; returns the exit status.
  int Run();

 private:
  struct Client {
    std::string in;
    std::string out;
  };

  void ReadDatagrams(SimTime now, std::vector<SimDatagram>& out);
  void Deliver(std::span<const uint8_t> datagram, const SimEndpoint& from, uint32_t destination,
               SimTime now, std::vector<SimDatagram>& out);
  void Collect(SimDevice& device, std::vector<SimDatagram>& produced, size_t first);
  void Queue(std::vector<SimDatagram>& out, SimTime now);
  void SendDue(SimTime now);
  void Send(const SimDatagram& datagram);
  int TimeoutMs(SimTime now) const;

  void Accept();
  void ReadClient(int fd, SimTime now, std::vector<SimDatagram>& out);
  void WriteClient(int fd);
  void DropClient(int fd);

  void RefreshInterfaces(SimTime now, bool force);
  bool IsBroadcast(uint32_t destination) const;

  SimDeviceSet& devices_;
  SimControl& control_;
  Options options_;
  int epoll_ = -1;
  int udp_ = -1;
  int listen_ = -1;
  int signals_ = -1;
  bool stop_ = false;
  std::map<int, Client> clients_;
  std::vector<SimDatagram> delayed_;                  // min-heap on sendAt
  std::unordered_map<uint32_t, int> localInterface_;  // local address -> interface index
  std::unordered_set<uint32_t> localBroadcasts_;
  SimTime interfacesReadAt_{};
  uint64_t sendFailures_ = 0;
};
