// The optional packet log: one JSON line per datagram a simulated device received or sent,
// with the time, the direction, the peer, the decoded header and a summary of the payload,
// so that tests can assert what a device saw.
#pragma once

#include <cstdio>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>

#include "sim/SimDatagram.h"

class SimPacketLog {
 public:
  SimPacketLog();
  ~SimPacketLog();
  SimPacketLog(const SimPacketLog&) = delete;
  SimPacketLog& operator=(const SimPacketLog&) = delete;

  // Starts writing to `path` (appending); false with a reason when it cannot be opened.
  bool Open(const std::string& path, std::string* error);
  void Close();
  bool IsOpen() const { return file_ != nullptr; }
  const std::string& Path() const { return path_; }

  // direction: "in" or "out"; note: why the datagram went no further ("dropped",
  // "duplicate", "unplugged"), or empty; to: the address a received datagram was sent to
  // (a device's own or a broadcast), when known.
  void Record(SimTime now, const std::string& device, const char* direction,
              const SimEndpoint& peer, std::span<const uint8_t> datagram, const char* note,
              const uint32_t* to = nullptr);

  // The decoded form of one datagram, as it appears in a log line.
  static nlohmann::json Describe(std::span<const uint8_t> datagram);

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
  SimTime origin_;
};
