// The child process: fork, pipes, exec; a reader thread drains both pipes so that a
// chatty program never blocks on a full pipe while the test waits for it.
#include "tests/support/ToolProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

bool ToolProcess::OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  // Without PATH, only /usr/bin and /bin are searched; empty entries are skipped rather than read
  // as the current directory.
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    if (access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

ToolProcess::ToolProcess(const std::string& networkNamespace,
                         const std::vector<std::string>& arguments) {
  std::vector<std::string> argv;
  // An empty namespace runs the program directly; otherwise ip netns exec runs it inside that
  // namespace.
  if (!networkNamespace.empty()) argv = {"ip", "netns", "exec", networkNamespace};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  int outPipe[2];
  int errPipe[2];
  // Both pipes are close-on-exec, and the copies that dup2 makes in the child do not carry that
  // flag, so of the pipe ends only standard output and error reach the program.
  if (pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(outPipe[1], STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    // Standard input is /dev/null, so a program that reads it sees end of file at once instead of
    // waiting on the test's input.
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, STDIN_FILENO);
    execvp(cargv[0], cargv.data());
    _exit(127);
  }
  // The parent drops the write ends so that the reader sees end of file once the child's copies
  // are closed.
  close(outPipe[1]);
  close(errPipe[1]);
  reader_ = std::thread([this, out = outPipe[0], err = errPipe[0]] { Read(out, err); });
}

ToolProcess::~ToolProcess() {
  // An exitCode_ of -2 means no exit status has been collected yet; such a child is killed and
  // reaped before the reader is joined.
  if (exitCode_ == -2 && pid_ > 0) {
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (reader_.joinable()) reader_.join();
}

void ToolProcess::Read(int outFd, int errFd) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  // Counts the pipes still open. Each one is closed and marked -1 at end of file or on an error,
  // and the loop ends when both are done.
  int open = 2;
  char buffer[4096];
  while (open > 0) {
    // The one-second timeout only bounds each wait; the loop then polls again.
    if (poll(fds, 2, 1000) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
        continue;
      }
      std::lock_guard<std::mutex> hold(lock_);
      (i == 0 ? out_ : err_).append(buffer, size_t(n));
    }
  }
  std::lock_guard<std::mutex> hold(lock_);
  // Set after both pipes are done, telling WaitForText that no more text can arrive.
  drained_ = true;
}

bool ToolProcess::WaitForText(const std::string& text, bool errors,
                              std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (true) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      if ((errors ? err_ : out_).find(text) != std::string::npos) return true;
      // Once drained_ is set the text can no longer appear, so waiting stops instead of running
      // out the limit.
      if (drained_) return false;
    }
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool ToolProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds limit) {
  return WaitForText(text, false, limit);
}

bool ToolProcess::WaitForError(const std::string& text, std::chrono::milliseconds limit) {
  return WaitForText(text, true, limit);
}

bool ToolProcess::Wait(std::chrono::milliseconds limit) {
  // A status collected earlier answers at once, so Wait can be called repeatedly.
  if (exitCode_ != -2) return true;
  const auto end = Clock::now() + limit;
  while (true) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    if (r < 0 && errno != EINTR) return false;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Waits for the reader to reach end of file on both pipes, so Output and Errors hold everything
  // read from them.
  if (reader_.joinable()) reader_.join();
  return true;
}

void ToolProcess::Signal(int signal) {
  if (exitCode_ == -2 && pid_ > 0) kill(pid_, signal);
}

std::string ToolProcess::Output() {
  std::lock_guard<std::mutex> hold(lock_);
  return out_;
}

std::string ToolProcess::Errors() {
  std::lock_guard<std::mutex> hold(lock_);
  return err_;
}

tToolRun RunTool(const std::string& networkNamespace, const std::vector<std::string>& argv,
                 std::chrono::milliseconds limit) {
  ToolProcess process(networkNamespace, argv);
  tToolRun run;
  // -3 marks a run that did not end within the limit. It is then killed and given 10 s to be
  // reaped, and whatever it wrote is still returned.
  run.exitCode = process.Wait(limit) ? process.ExitCode() : -3;
  if (run.exitCode == -3) {
    process.Signal(SIGKILL);
    process.Wait(std::chrono::seconds(10));
  }
  run.out = process.Output();
  run.err = process.Errors();
  return run;
}
