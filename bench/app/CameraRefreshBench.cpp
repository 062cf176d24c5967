// Whole-run measurement of the camera page's refresh (CCameraMatcher) with
// 100 simulated devices, which is how long the wizard's GUI thread pauses:
// the first refresh, which reads every camera's configuration, and the
// steady state, which only lists. The baseline of the same run is the two
// list calls alone.
//
//   camera_refresh_bench [steady-state refreshes, default 20]
//
// Needs root (virtual camera network). Reports figures; asserts nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "TqApi/api/TqApi.h"
#include "catalogue/CFirmwareCatalogue.h"
#include "resources/FirmwareResource.h"
#include "tests/support/CamNet.h"
#include "tests/support/CamSim.h"
#include "update/CCameraMatcher.h"
#include "update/CTqDeviceLibrary.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  constexpr int devices = 100;
  if (auto why = CamNet::Unavailable(); !why.empty()) {
    std::printf("camera_refresh_bench: skipped: %s\n", why.c_str());
    return 0;
  }
  CamNet net(devices);
  CamSim sim(net, {"--cameras", std::to_string(devices), "--skip-boot"});
  CamNet::HostScope scope(net);
  const CFirmwareCatalogue catalogue =
      CFirmwareCatalogue::Read(FirmwareResourceData(), FirmwareResourceSize());
  CLogFile log;  // off, as without "/l"
  if (TqInitialize() != TqOk) {
    std::printf("camera_refresh_bench: TqInitialize failed\n");
    return 1;
  }
  std::vector<tTqCameraListEntry> entries(CCameraMatcher::maxDevices);
  const auto start = Clock::now();
  while (TqCameraList(entries.data(), uint32_t(entries.size()), nullptr) < devices &&
         Clock::now() - start < std::chrono::seconds(60))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

  CTqDeviceLibrary library;
  CCameraMatcher matcher(library, catalogue, log);
  auto t0 = Clock::now();
  const CCameraMatcher::tRefresh first = matcher.Refresh();
  const double firstMs = Ms(Clock::now() - t0);

  std::vector<double> steady, lists;
  for (int i = 0; i < rounds; ++i) {
    t0 = Clock::now();
    matcher.Refresh();
    steady.push_back(Ms(Clock::now() - t0));
    t0 = Clock::now();
    const uint32_t loaders = BldrCameraList(entries.data(), CCameraMatcher::maxLoaders, nullptr);
    TqCameraList(entries.data() + loaders, CCameraMatcher::maxDevices - loaders, nullptr);
    lists.push_back(Ms(Clock::now() - t0));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  size_t withFirmware = 0;
  for (const auto& [id, data] : matcher.Cameras()) withFirmware += data.bundle != nullptr;
  TqUnInitialize();

  const double listMs = Median(lists);
  std::printf("devices:                        %d (listed %u + %u, %zu with firmware)\n", devices,
              first.loaderCount, first.normalCount, withFirmware);
  std::printf("baseline, the two list calls:   %.3f ms (median of %d)\n", listMs, rounds);
  std::printf("first refresh (100 new):        %.3f ms = %.1f x baseline\n", firstMs,
              firstMs / listMs);
  std::printf("steady refresh:                 %.3f ms = %.2f x baseline (median of %d)\n",
              Median(steady), Median(steady) / listMs, rounds);
  return 0;
}
