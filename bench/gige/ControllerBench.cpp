// Cost of one register read through the command controller (requester ->
// "GvCtrler" thread -> device -> controller -> requester) against the bare
// exchange: the same library port sending the same READREG_CMD to the same
// echo device and waiting for its answer on the calling thread. The ratio
// shows what the controller's thread hand-offs add to the network round trip.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "TqApi/gige/cTqGigEController.h"
#include "TqApi/gige/cTqPort.h"

namespace {

using tClock = std::chrono::steady_clock;

constexpr uint32_t kLoopback = 0x7F000001;

// A trivial device: answers every READREG_CMD with READREG_ACK and one value.
class cEchoDevice {
 public:
  cEchoDevice() {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(kLoopback);
    bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    socklen_t n = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &n);
    port = ntohs(local.sin_port);
    worker = std::thread([this] { Run(); });
  }
  ~cEchoDevice() {
    stop = true;
    worker.join();
    close(fd);
  }
  uint16_t port = 0;

 private:
  void Run() {
    uint8_t in[548];
    uint8_t out[12];
    while (!stop) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      sockaddr_in from{};
      socklen_t n = sizeof from;
      ssize_t got = recvfrom(fd, in, sizeof in, 0, reinterpret_cast<sockaddr*>(&from), &n);
      if (got < 8 || in[0] != 0x42 || in[2] != 0x00 || in[3] != 0x80) continue;
      out[0] = 0, out[1] = 0;          // status
      out[2] = 0x00, out[3] = 0x81;    // READREG_ACK
      out[4] = 0, out[5] = 4;          // one value
      out[6] = in[6], out[7] = in[7];  // acknowledge id
      out[8] = 0, out[9] = 0, out[10] = 0x12, out[11] = 0x34;
      sendto(fd, out, sizeof out, 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
    }
  }
  int fd = -1;
  std::atomic<bool> stop{false};
  std::thread worker;
};

// The bare exchange, on the caller's thread.
class cPlainLoop {
 public:
  explicit cPlainLoop(uint16_t devicePort)
      : port(0, 0), to(uSocketAddress::Make(devicePort, kLoopback)) {}
  bool RoundTrip() {
    const uint8_t command[12] = {0x42,        0x01, 0x00, 0x80, 0x00, 0x04, uint8_t(id >> 8),
                                 uint8_t(id), 0x00, 0x00, 0x0A, 0x00};
    port.SendTo(to, command, sizeof command);
    for (;;) {
      if (port.Wait(1000) != StatusOk) return false;
      uint8_t answer[548];
      size_t n = 0;
      if (port.ReceiveFrom(nullptr, answer, sizeof answer, n) != StatusOk) continue;
      if (n >= 8 && answer[6] == uint8_t(id >> 8) && answer[7] == uint8_t(id)) break;
    }
    id = id == 0xFFFF ? 1 : id + 1;
    return true;
  }

 private:
  cTqPort port;
  uSocketAddress to;
  uint16_t id = 1;
};

class cControllerLoop {
 public:
  explicit cControllerLoop(uint16_t devicePort) {
    uSocketAddress to = uSocketAddress::Make(devicePort, kLoopback);
    ctl = new cTqGigEController(cTqGigEController::Mode::Camera, &to, uMacAddress{}, uMacAddress{},
                                nullptr);
    ctl->Start();
    ctl->WaitStarted(2000);
    ctl->Enable(true);
    ctl->SetHeartbeatTimeout(0);  // no heartbeat between the measured reads
  }
  ~cControllerLoop() {
    ctl->Stop();
    ctl->WaitFor(0);
    delete ctl;
  }
  bool RoundTrip() {
    uint32_t address = 0x0A00, value = 0;
    uint8_t count = 1;
    return ctl->RequestRegRead(&address, &value, count, &event) == StatusOk &&
           event.GetValue() == 0;
  }

 private:
  cTqGigEController* ctl;
  cTqEvent event;
};

void BM_PlainUdpRegRead(benchmark::State& state) {
  cEchoDevice device;
  cPlainLoop plain(device.port);
  for (auto _ : state)
    if (!plain.RoundTrip()) state.SkipWithError("no answer");
}
BENCHMARK(BM_PlainUdpRegRead)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ControllerRegRead(benchmark::State& state) {
  cEchoDevice device;
  cControllerLoop controller(device.port);
  for (auto _ : state)
    if (!controller.RoundTrip()) state.SkipWithError("no answer");
}
BENCHMARK(BM_ControllerRegRead)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Both loops in alternating batches, so that a busy machine weighs on both
// alike; reports the mean of each and their ratio.
void BM_ControllerOverPlainUdp(benchmark::State& state) {
  cEchoDevice device;
  cPlainLoop plain(device.port);
  cControllerLoop controller(device.port);
  constexpr int batch = 200;
  double plainSeconds = 0, controllerSeconds = 0;
  int64_t rounds = 0;
  for (auto _ : state) {
    auto a = tClock::now();
    for (int i = 0; i < batch; ++i) plain.RoundTrip();
    auto b = tClock::now();
    for (int i = 0; i < batch; ++i) controller.RoundTrip();
    auto c = tClock::now();
    plainSeconds += std::chrono::duration<double>(b - a).count();
    controllerSeconds += std::chrono::duration<double>(c - b).count();
    rounds += batch;
    state.SetIterationTime(std::chrono::duration<double>(c - a).count());
  }
  state.counters["plain_us"] = 1e6 * plainSeconds / static_cast<double>(rounds);
  state.counters["controller_us"] = 1e6 * controllerSeconds / static_cast<double>(rounds);
  state.counters["ratio"] = controllerSeconds / plainSeconds;
}
BENCHMARK(BM_ControllerOverPlainUdp)
    ->UseManualTime()
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
