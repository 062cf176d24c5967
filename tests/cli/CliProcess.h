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

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/CamNet.h"

class CliProcess {
 public:
  // `net` null: run the program directly.
  CliProcess(const CamNet* net, const std::vector<std::string>& arguments);
  // Kills the program if it still runs.
  ~CliProcess();
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  // Waits until the text shows in standard output / error; false after `limit`.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit);
  bool WaitForError(const std::string& text, std::chrono::milliseconds limit);
  // Waits for the program to end and its output to be read; false after `limit`.
  bool Wait(std::chrono::milliseconds limit);
  void Signal(int signal);

  // Valid after Wait returned true: the exit status, or -1 for a signal.
  int ExitCode() const { return exitCode_; }
  std::string Output();
  std::string Errors();
  pid_t Pid() const { return pid_; }

  static std::string Program();

 private:
  bool WaitForText(const std::string& text, bool errors, std::chrono::milliseconds limit);
  void Read(int outFd, int errFd);

  pid_t pid_ = -1;
  int exitCode_ = -2;
  std::mutex lock_;
  std::string out_;
  std::string err_;
  bool drained_ = false;
  std::thread reader_;
};

struct tCliRun {
  int exitCode = -2;
  std::string out;
  std::string err;
};

// Runs the program to its end (at most `limit`; a program still running
// then is killed and reported with exit code -3).
tCliRun RunCli(const CamNet* net, const std::vector<std::string>& arguments,
               std::chrono::milliseconds limit = std::chrono::seconds(120));
