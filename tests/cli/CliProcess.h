// tarnwick-cli as a child process of a test: run in the host namespace of a
// CamNet (ip netns exec) or, for commands that touch no network, directly;
// its standard output and error collected as they come, so that a test can
// wait for a line, send a signal and read the exit status.
//
//   CliProcess cli(&net, {"update", "--recovery", "1", "--json"});
//   ASSERT_TRUE(cli.WaitForError("Recovery mode is on.", 20s));
//   ...
//   ASSERT_TRUE(cli.Wait(60s));
//   auto document = nlohmann::json::parse(cli.Output());
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/CamNet.h"
#include "tests/support/ToolProcess.h"

class CliProcess : public ToolProcess {
 public:
  // `net` null: run the program directly.
  CliProcess(const CamNet* net, const std::vector<std::string>& arguments);

  static std::string Program();
};

using tCliRun = tToolRun;

// Runs the program to its end (at most `limit`; a program still running
// then is killed and reported with exit code -3).
tCliRun RunCli(const CamNet* net, const std::vector<std::string>& arguments,
               std::chrono::milliseconds limit = std::chrono::seconds(120));
