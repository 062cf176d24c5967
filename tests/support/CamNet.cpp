// Virtual camera network fixture: namespaces by scripts/camnet.sh, threads moved into the
// host side with setns.
#include "tests/support/CamNet.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>

#ifndef TARNWICK_CAMNET_SCRIPT
#error "TARNWICK_CAMNET_SCRIPT must name scripts/camnet.sh"
#endif
#ifndef TARNWICK_CAMSIM_PROGRAM
#error "TARNWICK_CAMSIM_PROGRAM must name the tarnwick-camsim program"
#endif

namespace {

// Returns 0 on success, or the errno of the open or setns call that failed, so callers can pass it
// to strerror. /run/netns/<name> is where ip netns keeps its named namespaces, and setns moves
// only the calling thread.
int EnterNamespace(const std::string& name) {
  const std::string path = "/run/netns/" + name;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int result = setns(fd, CLONE_NEWNET) == 0 ? 0 : errno;
  close(fd);
  return result;
}

}  // namespace

std::string CamNet::Unavailable() {
  // The checks run in this order, so the reason given is the first requirement that is missing; an
  // empty string means every check passed.
  if (geteuid() != 0) return "the virtual camera network needs root (ip netns)";
  bool haveIp = false;
  for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
    haveIp = haveIp || access(p, X_OK) == 0;
  }
  if (!haveIp) return "the ip command (iproute2) is missing";
  if (access(TARNWICK_CAMNET_SCRIPT, R_OK) != 0)
    return std::string("missing ") + TARNWICK_CAMNET_SCRIPT;
  if (access(TARNWICK_CAMSIM_PROGRAM, X_OK) != 0)
    return std::string("missing ") + TARNWICK_CAMSIM_PROGRAM;
  return "";
}

int CamNet::Script(const std::vector<std::string>& args, std::string* output) {
  int pipeFds[2];
  // Only standard output is captured; the script's standard error goes wherever the test's own
  // does.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  std::vector<std::string> argv = {"bash", TARNWICK_CAMNET_SCRIPT};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    return -1;
  }
  if (pid == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    execvp("bash", cargv.data());
    // Exit status 127 is what the parent sees when bash could not be started.
    _exit(127);
  }
  close(pipeFds[1]);
  std::string text;
  char buffer[512];
  // Reads to end of file before waiting, so a script that writes more than the pipe holds cannot
  // stall against the wait; interrupted reads are retried, and other errors end the reading.
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, size_t(n));
  }
  close(pipeFds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (output) *output = text;
  // -1 covers a failed pipe or fork as well as a script ended by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

CamNet::CamNet(int devices) : devices_(devices) {
  std::string output;
  const int status = Script({"up", "--devices", std::to_string(devices)}, &output);
  while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
  if (status != 0 || output.empty() || output.find('\n') != std::string::npos) {
    throw std::runtime_error("camnet.sh up failed (status " + std::to_string(status) + ")");
  }
  name_ = output;
}

CamNet::~CamNet() {
  Script({"down", name_}, nullptr);
}

std::string CamNet::CameraAddress(int index) {
  return "169.254." + std::to_string(1 + index / 254) + "." + std::to_string(1 + index % 254);
}

void CamNet::RunInHost(const std::function<void()>& fn) const {
  std::exception_ptr error;
  const std::string ns = HostNamespace();
  // A fresh thread carries the namespace change, so the caller's thread stays where it was; error
  // is written only by the worker and read only after join.
  std::thread worker([&] {
    if (const int e = EnterNamespace(ns); e != 0) {
      error = std::make_exception_ptr(
          std::runtime_error("cannot enter " + ns + ": " + std::strerror(e)));
      return;
    }
    try {
      fn();
    } catch (...) {
      error = std::current_exception();
    }
  });
  worker.join();
  if (error) std::rethrow_exception(error);
}

CamNet::HostScope::HostScope(const CamNet& net) {
  // The current namespace is kept open so the destructor can move the thread back into it.
  saved_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (saved_ < 0) throw std::runtime_error("cannot open this thread's network namespace");
  if (const int e = EnterNamespace(net.HostNamespace()); e != 0) {
    close(saved_);
    throw std::runtime_error("cannot enter " + net.HostNamespace() + ": " + std::strerror(e));
  }
}

CamNet::HostScope::~HostScope() {
  if (setns(saved_, CLONE_NEWNET) != 0) std::terminate();  // a thread in the wrong world
  close(saved_);
}
