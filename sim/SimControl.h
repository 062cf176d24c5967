// The simulator's control commands: one JSON object per line in, one JSON answer per line
// out. Power, cabling, faults, events, flash contents, state and the packet log.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "sim/SimDatagram.h"
#include "sim/SimDeviceSet.h"
#include "sim/SimPacketLog.h"

class SimControl {
 public:
  SimControl(SimDeviceSet& devices, SimPacketLog& log) : devices_(devices), log_(log) {}

  // Runs one command line; datagrams it makes devices send are appended to `out`. The
  // answer is one line of JSON without the line feed: {"ok":true,...} or
  // {"ok":false,"error":"..."}.
  std::string Handle(const std::string& line, SimTime now, std::vector<SimDatagram>& out);

  bool QuitRequested() const { return quit_; }

 private:
  nlohmann::json Run(const nlohmann::json& command, SimTime now, std::vector<SimDatagram>& out);

  SimDeviceSet& devices_;
  SimPacketLog& log_;
  bool quit_ = false;
};
