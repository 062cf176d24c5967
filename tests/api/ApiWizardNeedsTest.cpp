// What the wizard's camera page needs of the library, in the page's own call
// order: a device that appears while the page polls is matched with the
// configuration read from it (cameras switched on, and a device in recovery
// caught by the boot-loader capture), and a capture that cannot have its port
// is refused, so that the page can warn that recovery mode is not available.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include "api/ApiTestKit.h"

namespace apitest {
namespace {

using nlohmann::json;

// The camera page's period is two seconds; the tests poll faster so that a
// device is first seen as early as the library lists it.
constexpr auto pagePeriod = 200ms;

// What the page took in the refresh that first listed a device: the page
// decides the device's firmware from this configuration once and for all.
struct uFirstSight {
  tTqResult result = 1234;
  tTqLoaderConfig config{};
  bool asLoader = false;
};

// The camera page's refresh: boot-loader devices first (room for 99), then
// normal cameras in the rest of the 100 entries; one BldrCameraConfig for
// every id seen for the first time.
class cCameraPage {
 public:
  void Refresh() {
    tTqCameraListEntry entries[100];
    std::memset(entries, 0, sizeof entries);
    const uint32_t loaders = BldrCameraList(entries, 99, nullptr);
    const uint32_t cameras = TqCameraList(entries + loaders, 100 - loaders, nullptr);
    for (uint32_t i = 0; i < loaders + cameras; ++i) {
      const uint32_t id = entries[i].uniqueId;
      if (seen.count(id) != 0) continue;
      uFirstSight& sight = seen[id];
      sight.result = BldrCameraConfig(id, &sight.config, sizeof sight.config);
      sight.asLoader = i < loaders;
    }
  }
  bool Saw(uint32_t id) const { return seen.count(id) != 0; }

  std::map<uint32_t, uFirstSight> seen;
};

std::string Describe(const uFirstSight& sight) {
  return std::string("listed by ") + (sight.asLoader ? "BldrCameraList" : "TqCameraList") +
         ", BldrCameraConfig result " + std::to_string(sight.result) + ", part " +
         std::to_string(sight.config.basePartClass) + "-" +
         std::to_string(sight.config.basePartNumber) + " version " +
         std::to_string(sight.config.basePartVersion) + ", serial number " +
         std::to_string(sight.config.serialNumber);
}

bool Ok(const json& answer) {
  return answer.value("ok", false);
}

// Quick device i of the simulator: part 02-2152A, serial number 41 + i.
void ExpectQuickDeviceConfig(const uFirstSight& sight, uint32_t id) {
  const std::string seen = "first sight: " + Describe(sight);
  EXPECT_EQ(sight.config.basePartClass, 2u) << seen;
  EXPECT_EQ(sight.config.basePartNumber, 2152u)
      << seen << "; the page would show \"No firmware for this camera.\" for good";
  EXPECT_EQ(sight.config.basePartVersion, uint32_t('A')) << seen;
  EXPECT_EQ(sight.config.serialNumber, 41u + id) << seen;
}

// Cameras switched on one after another while the page polls: the first
// configuration the page gets for each must be the one the camera holds. A
// refused BldrCameraConfig costs the page the match too, but a success with
// a block the library never read (part 0) is a wrong answer.
TEST(ApiWizardNeedsTest, CamerasSwitchedOnWhileThePagePollsAreMatchedWithTheirOwnConfiguration) {
  API_NEEDS_NETWORK();
  constexpr uint32_t devices = 4;
  cWorld world(devices, {"--cameras", "4", "--skip-boot", "--boot-window", "200"}, false);
  ASSERT_TRUE(Ok(world.sim->Control({{"cmd", "power-off"}, {"device", "*"}})));
  ASSERT_EQ(TqInitialize(), TqOk);

  cCameraPage page;
  uint32_t switchedOn = 0;
  auto nextSwitch = Clock::now() + 500ms;
  const auto end = Clock::now() + 40s;
  while (Clock::now() < end) {
    page.Refresh();
    if (switchedOn == devices && page.seen.size() >= devices) break;
    if (switchedOn < devices && Clock::now() >= nextSwitch) {
      ++switchedOn;
      const std::string name = "cam" + std::to_string(switchedOn);
      ASSERT_TRUE(Ok(world.sim->Control({{"cmd", "power-on"}, {"device", name}}))) << name;
      nextSwitch = Clock::now() + 700ms;
    }
    std::this_thread::sleep_for(pagePeriod);
  }

  for (uint32_t id = 1; id <= devices; ++id) {
    SCOPED_TRACE("device " + std::to_string(id));
    ASSERT_TRUE(page.Saw(id)) << "the page never listed the camera";
    const uFirstSight& sight = page.seen[id];
    if (sight.result != TqOk) continue;  // no answer is no wrong answer
    ExpectQuickDeviceConfig(sight, id);
  }
  EXPECT_EQ(page.seen.size(), size_t(devices)) << "only the simulated devices are listed";
}

// The same asked by id, without a list, as fast as the library answers while
// a camera appears: before its block is read the answer is a refusal
// (unknown, or not read yet), after it the block itself; never a success
// with a block filled from discovery data.
TEST(ApiWizardNeedsTest, ConfigAskedByIdWhileACameraAppearsIsNeverAnUnreadBlock) {
  API_NEEDS_NETWORK();
  cWorld world(1, {"--cameras", "1", "--skip-boot", "--boot-window", "200"}, false);
  ASSERT_TRUE(Ok(world.sim->Control({{"cmd", "power-off"}, {"device", "cam1"}})));
  ASSERT_EQ(TqInitialize(), TqOk);
  ASSERT_TRUE(Ok(world.sim->Control({{"cmd", "power-on"}, {"device", "cam1"}})));

  std::map<tTqResult, int> refusals;
  uFirstSight answer;
  const auto end = Clock::now() + 20s;
  while (Clock::now() < end) {
    answer.config = tTqLoaderConfig{};
    answer.result = BldrCameraConfig(1, &answer.config, sizeof answer.config);
    if (answer.result == TqOk) break;
    ++refusals[answer.result];
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(answer.result, TqOk) << "the camera's block is read once it answers";
  ExpectQuickDeviceConfig(answer, 1);
  for (const auto& [result, count] : refusals) {
    EXPECT_TRUE(result == TqErrNoDevice || result == TqErrNoContact)
        << "refused " << count << " times with " << result;
  }
}

// A device whose firmware no longer starts, caught in its boot loader while
// the page polls with recovery mode on: its first sight carries the
// configuration the boot loader reports.
TEST(ApiWizardNeedsTest, RecoveryDeviceCaughtWhileThePagePollsGivesItsConfigurationAtFirstSight) {
  API_NEEDS_NETWORK();
  cWorld world(2, {"--cameras", "1", "--recovery", "1", "--skip-boot", "--boot-window", "1500"});
  ASSERT_EQ(world.initResult, TqOk);

  cCameraPage page;
  const auto cameraLimit = Clock::now() + 20s;
  while (!page.Saw(1) && Clock::now() < cameraLimit) {
    page.Refresh();
    std::this_thread::sleep_for(pagePeriod);
  }
  ASSERT_TRUE(page.Saw(1)) << "the running camera is listed";
  EXPECT_FALSE(page.Saw(2)) << "a silent recovery device is not listed before it is caught";

  ASSERT_EQ(BldrBootloaderCapture(1), TqOk);
  ASSERT_TRUE(Ok(world.sim->Control({{"cmd", "power-cycle"}, {"device", "cam2"}, {"offMs", 300}})));
  const auto loaderLimit = Clock::now() + 20s;
  while (!page.Saw(2) && Clock::now() < loaderLimit) {
    page.Refresh();
    std::this_thread::sleep_for(pagePeriod);
  }
  ASSERT_TRUE(page.Saw(2)) << "the caught device is listed";
  const uFirstSight& sight = page.seen[2];
  EXPECT_TRUE(sight.asLoader) << Describe(sight);
  ASSERT_EQ(sight.result, TqOk) << Describe(sight);
  ExpectQuickDeviceConfig(sight, 2);
  EXPECT_EQ(BldrBootloaderCapture(0), TqOk);
}

// Another program holds UDP port 3956 on every interface without sharing it:
// capture cannot hear a single announcement, and must say so. Once the port
// is free, capture works again, and asking twice is no error.
TEST(ApiWizardNeedsTest, CaptureIsRefusedWhileAnotherProgramHoldsTheCapturePort) {
  API_NEEDS_NETWORK();
  cWorld world(1, {"--cameras", "1", "--skip-boot", "--boot-window", "1500"});
  ASSERT_EQ(world.initResult, TqOk);
  ASSERT_TRUE(WaitForCameras(1));

  // Without SO_REUSEADDR: the library's capture port, which asks for address
  // reuse, cannot share the port with this one. This thread is in the host
  // namespace, where the library's threads run.
  const int holder = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(3956);
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&local), sizeof local), 0)
      << std::strerror(errno);

  EXPECT_EQ(BldrBootloaderCapture(1), TqErrInUse)
      << "the page must be able to warn that recovery mode is not available";
  EXPECT_EQ(BldrBootloaderCapture(0), TqOk) << "switching off needs no port";
  close(holder);

  EXPECT_EQ(BldrBootloaderCapture(1), TqOk) << "the port is free again";
  EXPECT_EQ(BldrBootloaderCapture(1), TqOk) << "capture already on";
  // Capture really listens: the camera's boot loader is caught when it
  // restarts, and stays in its command mode instead of starting the firmware.
  ASSERT_TRUE(Ok(world.sim->Control({{"cmd", "power-cycle"}, {"device", "cam1"}, {"offMs", 300}})));
  EXPECT_TRUE(world.sim->WaitForMode("cam1", "loader", 15s)) << world.sim->State("cam1").dump();
  EXPECT_EQ(BldrBootloaderCapture(0), TqOk);
}

}  // namespace
}  // namespace apitest
