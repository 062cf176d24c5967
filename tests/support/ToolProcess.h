// Another program as a child process of a test: tarnwick-cli (CliProcess) or an
// independent GigE Vision tool (arv-tool-0.8, tshark), run inside one side of a CamNet
// (ip netns exec) or directly. Standard output and error are collected as they come, so a
// test can wait for a line ("Capturing on ..."), send a signal and read the exit status.
//
//   ToolProcess capture(net.HostNamespace(), {"tshark", "-i", "tqhost", "-w", file});
//   ASSERT_TRUE(capture.WaitForError("Capturing on", 20s));
//   ...
//   tToolRun run = RunTool(net.HostNamespace(), {"arv-tool-0.8", "-a", address, "genicam"});
#pragma once

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ToolProcess {
 public:
  // `networkNamespace` empty: run the program in the test's own namespace.
  ToolProcess(const std::string& networkNamespace, const std::vector<std::string>& argv);
  // Kills the program if it still runs.
  ~ToolProcess();
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  // Waits until the text shows in standard output / error; false after `limit` or when
  // the program closed both streams without it.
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

  // Whether `program` is an executable file in one of the PATH directories.
  static bool OnPath(const std::string& program);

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

struct tToolRun {
  int exitCode = -2;  // -3: still running after the limit, then killed
  std::string out;
  std::string err;
};

// Runs the program to its end (at most `limit`).
tToolRun RunTool(const std::string& networkNamespace, const std::vector<std::string>& argv,
                 std::chrono::milliseconds limit = std::chrono::seconds(60));
