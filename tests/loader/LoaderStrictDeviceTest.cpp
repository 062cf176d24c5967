// The library against the simulator's stricter boot loaders, across the virtual camera
// network: a loader that drops a host gone silent (the session's keep-alive must hold it
// through idle spells, long erases and slow programming), erases whose busy state shows
// late or carries a detail (an erase must never be reported finished while it runs), and
// boot-loader capture of devices that announce themselves once per power-on, two of them
// at the same moment. Time bounds are generous: the machine is shared.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TqApi/api/TqApi.h"
#include "TqApi/loader/TqLoaderCodes.h"
#include "TqApi/loader/cTqGigELoader.h"
#include "TqApi/loader/cTqGigEUpload.h"
#include "catalogue/CFirmwareCatalogue.h"
#include "resources/FirmwareResource.h"
#include "tests/loader/LoaderSimLog.h"
#include "tests/support/CamNet.h"
#include "tests/support/CamSim.h"

namespace {

using namespace loadertest;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr uint32_t kCam1Id = 0x000001;
const uMacAddress kCam1Mac = uMacAddress::FromWords(0x0254, 0x51000001);
constexpr uint32_t kCam1Address = 0xA9FE0101;  // 169.254.1.1
constexpr uint32_t kAreaSize = 1048576;        // the simulator's default flash areas

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> b(size);
  for (auto& x : b) x = static_cast<uint8_t>(random());
  return b;
}

// A devices file of one or more devices, each with `fields`.
std::string DevicesFile(const std::string& name, const json& fields, int count = 1) {
  const std::string path = testing::TempDir() + name + "-devices.json";
  json devices = json::array();
  for (int i = 0; i < count; ++i) devices.push_back(fields);
  std::ofstream(path) << devices.dump();
  return path;
}

class cQuietObserver : public pTqGigEUploadObserver {
 public:
  void HandleUploadPlugged(cTqGigEUpload*) override {}
  void HandleUploadUnplugged(cTqGigEUpload*) override {}
};

// One running camera (cam1) described by `fields`, the packet log on, this thread in the
// host namespace, a loader session made on request and the loader object on top, opened,
// its lock held as the public layer holds it.
class StrictLoader : public testing::Test {
 protected:
  void SetUp() override {
    if (auto why = CamNet::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  }
  void TearDown() override {
    if (loader && held) loader->Unlock();
    loader.reset();
    session.reset();
    host.reset();
    sim.reset();
    net.reset();
  }

  void Boot(const std::string& name, const json& fields) {
    net = std::make_unique<CamNet>(1);
    sim = std::make_unique<CamSim>(*net, std::vector<std::string>{"--devices",
                                                                  DevicesFile(name, fields),
                                                                  "--skip-boot"});
    host = std::make_unique<CamNet::HostScope>(*net);
    logPath = sim->Directory() + "/packets.jsonl";
    ASSERT_TRUE(sim->Control({{"cmd", "log"}, {"file", logPath}})["ok"].get<bool>());
    session = std::make_unique<cTqGigEUpload>(uSocketAddress::Make(3956, kCam1Address),
                                              uMacAddress{}, kCam1Mac, &quiet, false);
    ASSERT_EQ(session->status, StatusOk);
    loader = std::make_unique<cTqGigELoader>(*session, kCam1Id);
    ASSERT_EQ(loader->status, StatusOk);
    ASSERT_EQ(loader->Lock(), StatusOk);
    held = true;
    ASSERT_EQ(loader->Open(0), StatusOk);
    ASSERT_EQ(sim->State("cam1")["mode"], "loader");
  }

  std::unique_ptr<CamNet> net;
  std::unique_ptr<CamSim> sim;
  std::unique_ptr<CamNet::HostScope> host;
  std::string logPath;
  cQuietObserver quiet;
  std::unique_ptr<cTqGigEUpload> session;
  std::unique_ptr<cTqGigELoader> loader;
  bool held = false;
};

// ---------------------------------------------------------------------------
// Keep-alive.

// The loader drops a host silent for 1.2 s. The whole upload page sequence runs with
// spells of 3 s in which the test asks nothing (before the first erase, between writing and
// verifying), erases that keep the loader busy for about 2 s each, and chunks that take
// 5 ms each to program: only the session's own keep-alive bridges the spells. The camera
// ends loaded, the loader never lost its host, and the new firmware starts.
TEST_F(StrictLoader, KeepAliveHoldsTheLoaderThroughAFullLoadWithIdleSpells) {
  const CFirmwareCatalogue catalogue =
      CFirmwareCatalogue::Read(FirmwareResourceData(), FirmwareResourceSize());
  const CFirmwareBundle* bundle = catalogue.Find(2, 2152, 'A', 0, 0, 0);
  ASSERT_NE(bundle, nullptr);
  const uint8_t* uc = bundle->UcImage();
  const uint8_t* fpga = bundle->FpgaImage();
  const auto ucSize = static_cast<uint32_t>(bundle->UcImageSize());
  const auto fpgaSize = static_cast<uint32_t>(bundle->FpgaImageSize());

  Boot("keep-alive", {{"loaderIdleMs", 1200}, {"eraseBaseMs", 2000}, {"programChunkMs", 5}});
  const auto idleSpell = [&] {
    std::this_thread::sleep_for(3s);  // the point of the test: no request of ours
    ASSERT_EQ(sim->State("cam1")["mode"], "loader") << "the loader dropped its host";
  };
  const uint32_t cancel = 0;
  int32_t progress = 0;
  idleSpell();
  const auto start = Clock::now();
  ASSERT_EQ(loader->Erase(0, 1024), StatusOk);
  EXPECT_GE(MsSince(start), 2000 - 50) << "the erase waited for the busy loader";
  ASSERT_EQ(loader->Erase(ucSize, 0), StatusOk);
  ASSERT_EQ(loader->WriteUc(uc, ucSize, &cancel, &progress), StatusOk);
  ASSERT_EQ(loader->Erase(0, fpgaSize), StatusOk);
  ASSERT_EQ(loader->WriteFpga(fpga, fpgaSize, &cancel, &progress), StatusOk);
  idleSpell();
  EXPECT_EQ(loader->VerifyUc(uc, ucSize, &cancel, &progress), StatusOk);
  EXPECT_EQ(loader->VerifyFpga(fpga, fpgaSize, &cancel, &progress), StatusOk);

  const json state = sim->State("cam1");
  EXPECT_EQ(state["counters"]["loaderHostDrops"], 0);
  EXPECT_EQ(state["mode"], "loader");
  EXPECT_EQ(state["flash"]["uc"]["crc32"], Crc32Text(uc, ucSize));
  EXPECT_EQ(state["flash"]["fpga"]["crc32"], Crc32Text(fpga, fpgaSize));
  EXPECT_EQ(loader->Close(), StatusOk);
  ASSERT_TRUE(sim->WaitForMode("cam1", "running", 10s)) << "the new firmware starts";
  EXPECT_EQ(sim->State("cam1")["firmware"], bundle->FirmwareVersionText());
}

// ---------------------------------------------------------------------------
// Erase timing.

struct uEraseCase {
  const char* name;
  uint32_t lateMs;  // eraseBusyLateMs
  uint32_t detail;  // eraseBusyDetail
};
void PrintTo(const uEraseCase& c, std::ostream* os) {
  *os << c.name;
}

class StrictErase : public StrictLoader, public testing::WithParamInterface<uEraseCase> {};

INSTANTIATE_TEST_SUITE_P(
    Variants, StrictErase,
    testing::Values(uEraseCase{"BusyShownLate", 300, 0}, uEraseCase{"BusyWithDetail", 0, 5},
                    uEraseCase{"BusyShownLateWithDetail", 300, 0x8001},
                    uEraseCase{"Plain", 0, 0}),
    [](const testing::TestParamInfo<uEraseCase>& i) { return i.param.name; });

// The loader is busy for 20 + 16 x 50 ms = 820 ms after the state word first shows it.
// The erase returns success only once the loader is done, the flash is erased (a write and
// a verify of a whole area go through, which a busy loader refuses), and an erase of
// nothing is not held up.
TEST_P(StrictErase, EraseReturnsOnlyWhenTheLoaderHasFinished) {
  const uEraseCase c = GetParam();
  Boot(c.name, {{"eraseBusyLateMs", c.lateMs}, {"eraseBusyDetail", c.detail}, {"eraseBlockMs", 50}});
  const double busyMs = c.lateMs + 20 + 16 * 50;
  for (const bool uc : {true, false}) {
    SCOPED_TRACE(uc ? "Uc" : "FPGA");
    const auto start = Clock::now();
    ASSERT_EQ(uc ? loader->EraseUc(kAreaSize) : loader->EraseFpga(kAreaSize), StatusOk);
    const double took = MsSince(start);
    const json state = sim->State("cam1");
    EXPECT_FALSE(state["loader"]["busy"].get<bool>()) << "reported finished after " << took
                                                      << " ms while the loader was busy";
    EXPECT_EQ(state["loader"]["stateWord"], "0x00000001");
    EXPECT_GE(took, busyMs - 50);
    EXPECT_LE(took, busyMs + 500 + 3000);
  }
  const std::vector<uint8_t> image = RandomBytes(kAreaSize, 7);
  const uint32_t cancel = 0;
  int32_t progress = 0;
  EXPECT_EQ(loader->WriteFpga(image.data(), kAreaSize, &cancel, &progress), StatusOk);
  EXPECT_EQ(loader->VerifyFpga(image.data(), kAreaSize, &cancel, &progress), StatusOk);
  EXPECT_EQ(sim->State("cam1")["flash"]["fpga"]["crc32"], Crc32Text(image.data(), image.size()));

  const auto start = Clock::now();
  EXPECT_EQ(loader->Erase(0, 0), StatusOk);
  EXPECT_LT(MsSince(start), 400) << "nothing to erase, nothing to wait for";
}

// ---------------------------------------------------------------------------
// Boot-loader capture of devices that announce themselves once per power-on.

struct uCaptureCase {
  const char* name;
  bool valid;       // firmware in flash: cameras the library saw running first
  int devices;      // powered on together
};
void PrintTo(const uCaptureCase& c, std::ostream* os) {
  *os << c.name;
}

class SingleAnnouncement : public testing::TestWithParam<uCaptureCase> {
 protected:
  void SetUp() override {
    if (auto why = CamNet::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  }
};

INSTANTIATE_TEST_SUITE_P(
    Devices, SingleAnnouncement,
    testing::Values(uCaptureCase{"OneRecoveryDevice", false, 1},
                    uCaptureCase{"TwoRecoveryDevicesTogether", false, 2},
                    uCaptureCase{"TwoRunningCamerasTogether", true, 2}),
    [](const testing::TestParamInfo<uCaptureCase>& i) { return i.param.name; });

std::set<uint32_t> LoaderIds() {
  std::vector<tTqCameraListEntry> entries(16);
  const uint32_t n = BldrCameraList(entries.data(), 16, nullptr);
  std::set<uint32_t> ids;
  for (uint32_t i = 0; i < n; ++i) ids.insert(entries[i].uniqueId);
  return ids;
}

std::set<uint32_t> CameraIds() {
  std::vector<tTqCameraListEntry> entries(16);
  const uint32_t n = TqCameraList(entries.data(), 16, nullptr);
  std::set<uint32_t> ids;
  for (uint32_t i = 0; i < n; ++i) ids.insert(entries[i].uniqueId);
  return ids;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

// Recovery mode with loaders that announce once (announceRepeatMs 0) and wait a short
// window: every device switched on, alone or together with another, is caught at its one
// announcement, listed as a loader, stays in command mode and can be opened.
TEST_P(SingleAnnouncement, EveryDevicePoweredOnIsCaught) {
  const uCaptureCase c = GetParam();
  CamNet net(c.devices);
  CamSim sim(net, {"--devices",
                   DevicesFile(c.name,
                               {{"announceRepeatMs", 0},
                                {"bootWindowMs", 600},
                                {"firmware", {{"valid", c.valid}}}},
                               c.devices),
                   "--skip-boot"});
  CamNet::HostScope host(net);
  ASSERT_EQ(TqInitialize(), TqOk);
  std::set<uint32_t> want;
  for (int i = 1; i <= c.devices; ++i) want.insert(uint32_t(i));
  if (c.valid) {
    EXPECT_TRUE(WaitUntil([&] { return CameraIds() == want; }, 15s)) << "cameras listed first";
  }
  ASSERT_EQ(BldrBootloaderCapture(1), TqOk);
  std::this_thread::sleep_for(300ms);  // the capture port opens on the discoverer's thread
  ASSERT_TRUE(sim.Control({{"cmd", "power-cycle"}, {"device", "*"}, {"offMs", 200}})["ok"]
                  .get<bool>());
  EXPECT_TRUE(WaitUntil([&] { return LoaderIds() == want; }, 15s))
      << "loaders listed: " << LoaderIds().size() << " of " << c.devices;
  for (int i = 1; i <= c.devices; ++i) {
    const std::string name = "cam" + std::to_string(i);
    SCOPED_TRACE(name);
    // Long past the window: only a captured loader is still in command mode.
    std::this_thread::sleep_for(700ms);
    const json state = sim.State(name);
    EXPECT_EQ(state["mode"], "loader");
    EXPECT_EQ(state["counters"]["announcements"], 1) << "one announcement per power-on";
    tTqHandle handle = nullptr;
    ASSERT_EQ(BldrCameraOpen(uint32_t(i), &handle), TqOk);
    tTqLoaderConfig config{};
    EXPECT_EQ(BldrCameraConfig(uint32_t(i), &config, sizeof config), TqOk);
    EXPECT_EQ(BldrCameraClose(handle), TqOk);
  }
  EXPECT_EQ(BldrBootloaderCapture(0), TqOk);
  TqUnInitialize();
}

}  // namespace
