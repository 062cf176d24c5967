// The simulator as a child process of a test, started with ip netns exec.
#include "tests/support/CamSim.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Reads up to the next line feed; `pending` keeps what arrived beyond it.
bool WaitLine(int fd, std::string& pending, std::string& line, Clock::time_point deadline) {
  // Returns false on timeout, on a poll error, at end of stream and on a read error. A complete
  // line already in pending is returned without reading, so several answers that arrive in one
  // read are handed out one at a time.
  while (true) {
    if (const size_t nl = pending.find('\n'); nl != std::string::npos) {
      line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      return true;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The cast truncates, so less than one millisecond left counts as expired and is never passed
    // to poll as 0.
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, int(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char buffer[65536];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    pending.append(buffer, size_t(n));
  }
}

}  // namespace

std::string CamSim::Program() {
  return TARNWICK_CAMSIM_PROGRAM;
}

CamSim::CamSim(const CamNet& net, const std::vector<std::string>& arguments) {
  char dir[] = "/tmp/camsim-XXXXXX";
  // mkdtemp replaces the X's in dir in place, giving each simulator a fresh directory.
  if (!mkdtemp(dir)) throw std::runtime_error("cannot make a directory for the simulator");
  directory_ = dir;
  controlPath_ = directory_ + "/control.sock";
  const std::string outputPath = directory_ + "/camsim.out";

  std::vector<std::string> argv = {"ip",      "netns",     "exec",       net.CamsNamespace(),
                                   Program(), "--control", controlPath_, "--verbose"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // In the child, the simulator's standard output and error go to camsim.out, which Output reads
    // back for the error messages.
    const int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out >= 0) {
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
    }
    execvp("ip", cargv.data());
    _exit(127);
  }

  // Every 20 ms the child is checked for an early exit, which throws with its output, and then the
  // control socket is tried; the first successful connect means the simulator is up.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      pid_ = -1;
      const std::string output = Output();
      std::filesystem::remove_all(directory_);
      throw std::runtime_error("tarnwick-camsim ended at start-up: " + output);
    }
    if (Connect()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string output = Output();
  // Stop ends the child before the directory it writes into is removed.
  Stop();
  std::filesystem::remove_all(directory_);
  throw std::runtime_error("tarnwick-camsim did not come up: " + output);
}

CamSim::~CamSim() {
  Stop();
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

bool CamSim::Connect() {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The zeroed address and the size minus one keep sun_path terminated.
  std::strncpy(addr.sun_path, controlPath_.c_str(), sizeof addr.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return false;
  }
  control_ = fd;
  return true;
}

nlohmann::json CamSim::Control(const nlohmann::json& command) {
  // The lock keeps one command's send and its answer together, so concurrent callers cannot
  // receive each other's answers.
  std::lock_guard<std::mutex> hold(lock_);
  if (control_ < 0) throw std::runtime_error("the simulator is not running");
  const std::string line = command.dump() + "\n";
  for (size_t sent = 0; sent < line.size();) {
    // MSG_NOSIGNAL turns a closed socket into a send error instead of a SIGPIPE for the test
    // process; a partial send continues from where it stopped.
    const ssize_t n = send(control_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("control socket: send failed");
    sent += size_t(n);
  }
  std::string answer;
  if (!WaitLine(control_, pending_, answer, Clock::now() + std::chrono::seconds(10)))
    throw std::runtime_error("control socket: no answer to " + command.dump());
  // Bytes beyond the answer's line stay in pending_ for the next call; an answer that is not valid
  // JSON throws from parse.
  return nlohmann::json::parse(answer);
}

nlohmann::json CamSim::State(const nlohmann::json& device) {
  nlohmann::json answer = Control({{"cmd", "state"}, {"device", device}});
  // Anything other than ok with exactly one device record is an error, so a name that matches no
  // device or several devices throws.
  if (!answer.value("ok", false) || answer["devices"].size() != 1)
    throw std::runtime_error("state of " + device.dump() + ": " + answer.dump());
  return answer["devices"][0];
}

bool CamSim::WaitForMode(const nlohmann::json& device, const std::string& mode,
                         std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    // The state is read before the deadline is checked, so even a zero timeout looks once.
    if (State(device)["mode"] == mode) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int CamSim::Stop() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // The socket is closed first, under the lock, so a later Control throws instead of writing to
    // a closed descriptor.
    if (control_ >= 0) close(control_);
    control_ = -1;
  }
  // A second call returns the status saved by the first.
  if (pid_ < 0) return exitStatus_;
  kill(pid_, SIGTERM);
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  int status = 0;
  bool ended = false;
  while (Clock::now() < deadline) {
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    // Waiting stops when the child is reaped or when waitpid fails for a reason other than an
    // interrupt; either case ends the 5 s grace early.
    if (r == pid_ || (r < 0 && errno != EINTR)) {
      ended = r == pid_;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!ended) {
    kill(pid_, SIGKILL);
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    exitStatus_ = -1;
  } else {
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  pid_ = -1;
  return exitStatus_;
}

std::string CamSim::Output() const {
  std::ifstream in(directory_ + "/camsim.out");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}
