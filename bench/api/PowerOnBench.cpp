// Whole-run measurement of how fast the library notices devices that power on:
//   - power-on to listing: a camera switched on (the simulator's power-on) until
//     TqCameraList lists it. The device's own start (boot delay, boot window and
//     firmware start of the simulator's quick camera) is part of it and reported
//     apart, as is the library's share, the rest;
//   - boot announcement to capture: a device whose flash holds no firmware is switched
//     on with capture on (BldrBootloaderCapture); the simulator's packet log gives the
//     time its BOOT_ANNOUNCE left and the time LoaderActionOpen (action 32) from the
//     library arrived, both on the device's side of the wire. Between trials the device
//     is switched off until the library has dropped its loader session: announcements
//     of a device that still has one are absorbed.
//
//   power_on_bench [trials, default 10]
//
// Needs root (virtual camera network). Reports figures; asserts nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "TqApi/api/TqApi.h"
#include "tests/support/CamNet.h"
#include "tests/support/CamSim.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBootDelayMs = 50;  // the simulator's quick devices
constexpr int kBootWindowMs = 100;
constexpr int kFirmwareStartMs = 100;  // window end to the firmware answering

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

struct tSpread {
  double min, median, max;
};
tSpread Spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return {0, 0, 0};
  return {v.front(), v[v.size() / 2], v.back()};
}

// Whether BldrCameraList (which lists running cameras too) lists the device with this id.
bool LoaderListed(uint32_t uniqueId) {
  tTqCameraListEntry entries[32];
  const uint32_t n = BldrCameraList(entries, 32, nullptr);
  for (uint32_t i = 0; i < n && i < 32; ++i)
    if (entries[i].uniqueId == uniqueId) return true;
  return false;
}

uint32_t Listed() {
  tTqCameraListEntry entries[32];
  return TqCameraList(entries, 32, nullptr);
}

// Times (ms on the simulator's clock) of each boot announcement `device` sent and of the
// first LoaderActionOpen it received after it, read from the packet log.
std::vector<double> AnnouncementToCapture(const std::string& log, const std::string& device) {
  std::ifstream in(log);
  std::string line;
  std::vector<double> gaps;
  double announced = -1;
  while (std::getline(in, line)) {
    const auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded() || j.value("device", "") != device || j.value("kind", "") != "command")
      continue;
    const std::string dir = j.value("dir", "");
    if (dir == "out" && j.value("code", "") == "0x8800") {
      announced = j["ms"].get<double>();  // the latest: a missed one starts a new wait
    } else if (dir == "in" && announced >= 0 && j.contains("summary") && j["summary"].is_object() &&
               j["summary"].value("code", -1) == 32) {
      gaps.push_back(j["ms"].get<double>() - announced);
      announced = -1;
    }
  }
  return gaps;
}

}  // namespace

int main(int argc, char** argv) {
  const int trials = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 20) : 10;
  if (auto why = CamNet::Unavailable(); !why.empty()) {
    std::printf("power_on_bench: skipped: %s\n", why.c_str());
    return 0;
  }
  // cam1 runs throughout; cam2..cam(trials+1) are switched off before the library starts
  // and switched on one per trial; the last device has no firmware (recovery).
  const int cameras = trials + 1;
  CamNet net(cameras + 1);
  CamSim sim(net, {"--cameras", std::to_string(cameras), "--recovery", "1", "--skip-boot",
                   "--boot-window", std::to_string(kBootWindowMs)});
  for (int i = 2; i <= cameras; ++i)
    sim.Control({{"cmd", "power-off"}, {"device", "cam" + std::to_string(i)}});
  CamNet::HostScope scope(net);
  if (TqInitialize() != TqOk) {
    std::printf("power_on_bench: TqInitialize failed\n");
    return 1;
  }
  auto t0 = Clock::now();
  while (Listed() < 1 && Clock::now() - t0 < std::chrono::seconds(30))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));

  std::vector<double> listing;
  for (int i = 2; i <= cameras; ++i) {
    const uint32_t before = Listed();
    // Let the discovery's period run to a different phase in each trial.
    std::this_thread::sleep_for(std::chrono::milliseconds(137 * i % 1000));
    t0 = Clock::now();
    sim.Control({{"cmd", "power-on"}, {"device", "cam" + std::to_string(i)}});
    while (Listed() <= before && Clock::now() - t0 < std::chrono::seconds(10))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    listing.push_back(Listed() > before ? Ms(Clock::now() - t0) : -1);
  }

  const std::string recovery = "cam" + std::to_string(cameras + 1);
  const uint32_t recoveryId = uint32_t(cameras + 1);  // the low 24 bits of its MAC
  const std::string log = sim.Directory() + "/power-on-bench.jsonl";
  BldrBootloaderCapture(1);
  sim.Control({{"cmd", "log"}, {"file", log}});
  int captured = 0;
  for (int i = 0; i < trials; ++i) {
    sim.Control({{"cmd", "power-off"}, {"device", recovery}});
    t0 = Clock::now();
    while (LoaderListed(recoveryId) && Clock::now() - t0 < std::chrono::seconds(20))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sim.Control({{"cmd", "power-on"}, {"device", recovery}});
    t0 = Clock::now();
    while (!LoaderListed(recoveryId) && Clock::now() - t0 < std::chrono::seconds(5))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    captured += LoaderListed(recoveryId);
  }
  sim.Control({{"cmd", "log"}, {"on", false}});
  BldrBootloaderCapture(0);
  TqUnInitialize();
  const std::vector<double> gaps = AnnouncementToCapture(log, recovery);

  const int boot = kBootDelayMs + kBootWindowMs + kFirmwareStartMs;
  std::vector<double> share;
  int missed = 0;
  for (double ms : listing) {
    if (ms < 0)
      ++missed;
    else
      share.push_back(ms - boot);
  }
  const tSpread l = Spread(listing), s = Spread(share), g = Spread(gaps);
  std::printf("power-on to TqCameraList:        %d trials, %d not listed within 10 s\n", trials,
              missed);
  std::printf("  whole:                         min %.0f, median %.0f, max %.0f ms\n", l.min,
              l.median, l.max);
  std::printf(
      "  the device's own start:        %d ms (boot delay %d + boot window %d + firmware "
      "start %d)\n",
      boot, kBootDelayMs, kBootWindowMs, kFirmwareStartMs);
  std::printf("  the library's share:           min %.0f, median %.0f, max %.0f ms\n", s.min,
              s.median, s.max);
  std::printf("boot announcement to action 32:  %d of %d power-ons captured (%zu in the log)\n",
              captured, trials, gaps.size());
  std::printf("  on the device's wire:          min %.2f, median %.2f, max %.2f ms\n", g.min,
              g.median, g.max);
  return 0;
}
