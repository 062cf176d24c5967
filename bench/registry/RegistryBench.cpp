// Whole-run measurement of the device registry with 100 simulated devices:
// how long after TqInitialize the first full TqCameraList and BldrCameraList
// come back, and how much processor time the library takes while idle with
// them (its threads discover, ping and notify on their own).
//
//   registry_bench [idle seconds, default 60]
//
// Needs root (virtual camera network). Reports figures; asserts nothing.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include "TqApi/api/TqApi.h"
#include "tests/support/CamNet.h"
#include "tests/support/CamSim.h"

namespace {

using Clock = std::chrono::steady_clock;

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int idleSeconds = argc > 1 ? std::atoi(argv[1]) : 60;
  constexpr int devices = 100;
  if (auto why = CamNet::Unavailable(); !why.empty()) {
    std::printf("registry_bench: skipped: %s\n", why.c_str());
    return 0;
  }
  CamNet net(devices);
  CamSim sim(net, {"--cameras", std::to_string(devices), "--skip-boot"});
  CamNet::HostScope scope(net);

  // Baseline of the same run: this process idle without the library.
  const double baseCpu0 = ProcessCpuSeconds();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double baseCpu = (ProcessCpuSeconds() - baseCpu0) / 2.0;

  std::vector<tTqCameraListEntry> entries(devices + 10);
  const auto start = Clock::now();
  if (TqInitialize() != TqOk) {
    std::printf("registry_bench: TqInitialize failed\n");
    return 1;
  }
  double cameraList = -1, loaderList = -1;
  while (Seconds(Clock::now() - start) < 60 && (cameraList < 0 || loaderList < 0)) {
    if (cameraList < 0 &&
        TqCameraList(entries.data(), uint32_t(entries.size()), nullptr) >= devices)
      cameraList = Seconds(Clock::now() - start);
    if (loaderList < 0 &&
        BldrCameraList(entries.data(), uint32_t(entries.size()), nullptr) >= devices)
      loaderList = Seconds(Clock::now() - start);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const double startupCpu = ProcessCpuSeconds() - baseCpu0;

  const double cpu0 = ProcessCpuSeconds();
  const auto idle0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
  const double idleCpu = ProcessCpuSeconds() - cpu0;
  const double idleWall = Seconds(Clock::now() - idle0);
  uint32_t connected = 0;
  const uint32_t stillListed = TqCameraList(entries.data(), uint32_t(entries.size()), &connected);
  TqUnInitialize();

  std::printf("devices:                          %d\n", devices);
  std::printf("first full TqCameraList:          %.3f s after TqInitialize\n", cameraList);
  std::printf("first full BldrCameraList:        %.3f s after TqInitialize\n", loaderList);
  std::printf("  ratio to the discovery period:  %.2f (period 1 s)\n", cameraList);
  std::printf("processor time until then:        %.3f s\n", startupCpu);
  std::printf("idle over %.0f s:                   %.3f s processor time = %.2f %% of one core\n",
              idleWall, idleCpu, 100.0 * idleCpu / idleWall);
  std::printf("  baseline without the library:   %.3f %% of one core\n", 100.0 * baseCpu);
  std::printf("listed after the idle period:     %u of %u\n", stillListed, connected);
  return 0;
}
