// tarnwick-camsim running in a CamNet's camera namespace for one test, with its control
// socket at hand. Construction waits until the simulator answers; destruction stops it.
//
//   CamSim sim(net, {"--cameras", "2", "--boot-window", "400"});
//   sim.WaitForMode("cam1", "running", std::chrono::seconds(5));
//   sim.Control({{"cmd", "power-cycle"}, {"device", "cam2"}});
//   auto state = sim.State("cam2");                  // mode, firmware, flash, counters
//   sim.Control({{"cmd", "log"}, {"file", sim.Directory() + "/packets.jsonl"}});
//
// sim/README.md lists every option and control command.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/CamNet.h"

class CamSim {
 public:
  // Starts the simulator with `arguments` (its options, --control excepted) and waits up to
  // 10 s for its control socket; throws std::runtime_error with the simulator's own
  // messages when it does not come up.
  CamSim(const CamNet& net, const std::vector<std::string>& arguments);
  ~CamSim();
  CamSim(const CamSim&) = delete;
  CamSim& operator=(const CamSim&) = delete;

  // One control command and its answer. Throws std::runtime_error when the simulator
  // cannot be reached or does not answer within 10 s; a refused command is an answer
  // ({"ok": false, "error": ...}), not an exception.
  nlohmann::json Control(const nlohmann::json& command);
  // The state record of one device (name, MAC, address or index).
  nlohmann::json State(const nlohmann::json& device);
  // Polls the device's state until its mode is `mode`; false after `timeout`.
  bool WaitForMode(const nlohmann::json& device, const std::string& mode,
                   std::chrono::milliseconds timeout);

  // Ends the simulator with SIGTERM (SIGKILL after 5 s); its exit status, or -1 when it
  // had to be killed or ended by a signal. Idempotent.
  int Stop();

  pid_t Pid() const { return pid_; }
  // A private directory for this run (control socket, simulator output, packet logs).
  const std::string& Directory() const { return directory_; }
  const std::string& ControlPath() const { return controlPath_; }
  // What the simulator wrote to its standard output and error so far.
  std::string Output() const;

  static std::string Program();

 private:
  bool Connect();

  std::string directory_;
  std::string controlPath_;
  pid_t pid_ = -1;
  int exitStatus_ = -1;
  int control_ = -1;
  std::string pending_;  // control answer bytes read beyond the last line
  std::mutex lock_;
};
