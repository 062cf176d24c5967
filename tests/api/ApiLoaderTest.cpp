// Devices in their boot loader through the Bldr functions: the upload
// page's whole sequence with a progress cell watched from another thread,
// the configuration of a loader, a close that waits for a transfer, and a
// loader whose device vanished.
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <future>
#include <random>

#include "api/ApiTestKit.h"
#include "tests/support/FlashCrc.h"

namespace apitest {
namespace {

using nlohmann::json;

// Whether thread `tid` of this process sleeps (blocked in a wait), read from
// its scheduler state.
bool Sleeping(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t name = stat.rfind(')');
  return name != std::string::npos && name + 2 < stat.size() && stat[name + 2] == 'S';
}

std::vector<uint8_t> Image(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  std::mt19937 random(seed);
  for (auto& b : bytes) b = uint8_t(random());
  return bytes;
}

// Reads a progress cell from its own thread while a transfer runs, as the
// upload page's timer does.
class cProgressWatch {
 public:
  explicit cProgressWatch(int32_t& cell) : cell(cell), thread([this] { Run(); }) {}
  ~cProgressWatch() {
    stop = true;
    thread.join();
  }
  int32_t Highest() const { return highest.load(); }
  // How many times the value was seen to change.
  int Changes() const { return changes.load(); }
  bool SawOutOfRange() const { return outOfRange.load(); }

 private:
  void Run() {
    int32_t last = std::atomic_ref<int32_t>(cell).load();
    while (!stop) {
      const int32_t now = std::atomic_ref<int32_t>(cell).load();
      if (now != last) ++changes;
      if (now < 0 || now > 99) outOfRange = true;
      last = now;
      if (now > highest) highest = now;
      std::this_thread::sleep_for(1ms);
    }
  }
  int32_t& cell;
  std::atomic<bool> stop{false};
  std::atomic<int32_t> highest{0};
  std::atomic<int> changes{0};
  std::atomic<bool> outOfRange{false};
  std::thread thread;
};

// The upload page's sequence on a running camera, which the loader open
// switches into its boot loader.
TEST(ApiLoaderTest, WholeLoaderSequenceOfTheUploadPage) {
  API_NEEDS_NETWORK();
  cWorld world(1, {"--cameras", "1", "--skip-boot"});
  ASSERT_EQ(world.initResult, TqOk);
  ASSERT_TRUE(WaitForCameras(1));
  ASSERT_TRUE(WaitForLoader(1)) << "a running camera can be opened as a loader";

  const std::vector<uint8_t> uc = Image(40000, 1);
  const std::vector<uint8_t> fpga = Image(12345, 2);
  uint32_t cancel = 0;
  int32_t progress = 0;
  cProgressWatch watch(progress);

  tTqHandle handle = nullptr;
  ASSERT_EQ(BldrCameraOpen(1, &handle), TqOk);
  ASSERT_NE(handle, nullptr);
  tTqLoaderInfo info;
  ASSERT_EQ(BldrGetInfo(handle, &info), TqOk);
  EXPECT_STREQ(info.text12, "Tarnwick simulated boot loader");
  tTqLoaderConfig config;
  ASSERT_EQ(BldrGetConfig(handle, &config), TqOk);
  EXPECT_EQ(config.basePartNumber, 2152u);
  uint32_t locked = 7;
  ASSERT_EQ(BldrIsFlashLocked(handle, &locked), TqOk);
  EXPECT_EQ(locked, 0u);

  EXPECT_EQ(BldrErase(handle, 0, 1024), TqOk);
  EXPECT_EQ(BldrErase(handle, uint32_t(uc.size()), 0), TqOk);
  // Slower answers, so that the watching thread sees the cell move while
  // the transfer runs.
  world.sim->Control({{"cmd", "faults"}, {"device", "cam1"}, {"delayMs", 2}});
  EXPECT_EQ(BldrWriteUc(handle, uc.data(), uint32_t(uc.size()), &cancel, &progress), TqOk);
  world.sim->Control({{"cmd", "faults"}, {"device", "cam1"}, {"clear", true}});
  EXPECT_GT(watch.Highest(), 50) << "the progress cell was seen moving from another thread";
  EXPECT_GT(watch.Changes(), 5) << "updated chunk by chunk";
  EXPECT_EQ(BldrErase(handle, 0, uint32_t(fpga.size())), TqOk);
  EXPECT_EQ(BldrWriteFpga(handle, fpga.data(), uint32_t(fpga.size()), &cancel, &progress), TqOk);
  EXPECT_EQ(BldrVerifyUc(handle, uc.data(), uint32_t(uc.size()), &cancel, &progress), TqOk);
  EXPECT_EQ(BldrVerifyFpga(handle, fpga.data(), uint32_t(fpga.size()), &cancel, &progress), TqOk);
  EXPECT_FALSE(watch.SawOutOfRange()) << "a percentage below 100";

  // What reached the flash.
  const json flash = world.sim->State("cam1")["flash"];
  EXPECT_EQ(flash["uc"]["ended"].get<size_t>(), uc.size());
  EXPECT_EQ(flash["uc"]["crc32"].get<std::string>(), FlashCrcText(uc.data(), uc.size()));
  EXPECT_EQ(flash["fpga"]["ended"].get<size_t>(), fpga.size());
  EXPECT_EQ(flash["fpga"]["crc32"].get<std::string>(), FlashCrcText(fpga.data(), fpga.size()));

  // A verify against other bytes is rejected by the device.
  std::vector<uint8_t> wrong = uc;
  wrong[100] ^= 0xFF;
  EXPECT_EQ(BldrVerifyUc(handle, wrong.data(), uint32_t(wrong.size()), &cancel, &progress),
            TqErrRejected);

  EXPECT_EQ(BldrCameraClose(handle), TqOk);
  EXPECT_EQ(BldrErase(handle, 0, 1024), TqErrHandle) << "a closed handle";
  EXPECT_EQ(BldrCameraClose(handle), TqErrHandle);
  EXPECT_TRUE(WaitUntil(
      [&] {
        return world.sim->State("cam1")["counters"]["loaderCodes"].contains("LoaderActionClose");
      },
      5s))
      << world.sim->State("cam1")["counters"].dump();
}

// A device captured in its boot loader: listed as a loader, its
// configuration known without opening it, and opened once only.
TEST(ApiLoaderTest, CapturedLoaderConfigAndSingleOpen) {
  API_NEEDS_NETWORK();
  cWorld world(2, {"--cameras", "1", "--recovery", "1", "--boot-window", "1500"});
  ASSERT_EQ(world.initResult, TqOk);
  ASSERT_EQ(BldrBootloaderCapture(1), TqOk);
  ASSERT_TRUE(world.sim->Control({{"cmd", "power-cycle"}, {"device", "cam2"}})["ok"].get<bool>());
  ASSERT_TRUE(WaitForLoader(2));
  EXPECT_EQ(Ids(Cameras()).count(2), 0u) << "a loader is not a camera";
  EXPECT_GE(BldrCameraCount(), 1u);

  tTqCameraListEntry entry{};
  for (const auto& e : Loaders())
    if (e.uniqueId == 2) entry = e;
  EXPECT_STREQ(entry.serialString, "02-2152A-00043");
  EXPECT_EQ(entry.partNumber, 2152u);
  EXPECT_EQ(entry.partVersion, uint32_t('A'));
  EXPECT_EQ(entry.interfaceType, TQ_INTERFACE_GIGE);

  tTqLoaderConfig config;
  ASSERT_EQ(BldrCameraConfig(2, &config, sizeof config), TqOk);
  EXPECT_EQ(config.basePartClass, 2u);
  EXPECT_EQ(config.basePartNumber, 2152u);
  EXPECT_EQ(config.basePartVersion, uint32_t('A'));
  EXPECT_EQ(config.serialNumber, 43u);

  tTqHandle handle = nullptr;
  ASSERT_EQ(BldrCameraOpen(2, &handle), TqOk);
  tTqHandle second = reinterpret_cast<tTqHandle>(0x1);
  EXPECT_NE(BldrCameraOpen(2, &second), TqOk);
  uint32_t locked = 7;
  EXPECT_EQ(BldrIsFlashLocked(handle, &locked), TqOk) << "the first handle still works";
  tTqHandle camera = nullptr;
  EXPECT_EQ(TqCameraOpen(2, TQ_OPEN_CONTROL, &camera), TqErrNoDevice)
      << "a device in its boot loader is no camera";
  EXPECT_EQ(BldrCameraClose(handle), TqOk);
  EXPECT_EQ(BldrBootloaderCapture(0), TqOk);
}

// A close issued while a transfer runs waits for it; a call that starts
// after the close began is refused with TqErrNoDevice.
TEST(ApiLoaderTest, CloseWaitsForTheCallInProgress) {
  API_NEEDS_NETWORK();
  cWorld world(1, {"--cameras", "1", "--skip-boot"});
  ASSERT_EQ(world.initResult, TqOk);
  // A running camera is opened as a loader at its own address: it must be
  // reachable first.
  ASSERT_TRUE(WaitForCameras(1));
  ASSERT_TRUE(WaitForLoader(1));
  tTqHandle handle = nullptr;
  ASSERT_EQ(BldrCameraOpen(1, &handle), TqOk);
  ASSERT_EQ(BldrErase(handle, 0, 1024 * 1024), TqOk);
  // Slow answers make the transfer last.
  world.sim->Control({{"cmd", "faults"}, {"device", "cam1"}, {"delayMs", 3}});

  const std::vector<uint8_t> image = Image(350 * 400, 3);
  uint32_t cancel = 0;
  int32_t progress = 0;
  std::atomic<int64_t> writeEnded{0};
  auto write = std::async(std::launch::async, [&] {
    const tTqResult r =
        BldrWriteFpga(handle, image.data(), uint32_t(image.size()), &cancel, &progress);
    writeEnded = Clock::now().time_since_epoch().count();
    return r;
  });
  ASSERT_TRUE(WaitUntil([&] { return std::atomic_ref<int32_t>(progress).load() > 0; }, 10s));
  std::atomic<int64_t> closeEnded{0};
  std::atomic<pid_t> closerThread{0};
  auto closer = std::async(std::launch::async, [&] {
    closerThread = gettid();
    const tTqResult r = BldrCameraClose(handle);
    closeEnded = Clock::now().time_since_epoch().count();
    return r;
  });
  // The close has begun once its thread sleeps: on its way it takes only
  // locks held briefly, so it sleeps at two looks 50 ms apart only where it
  // waits for the transfer. However long the thread takes to start, the
  // probe below comes after.
  int asleep = 0;
  ASSERT_TRUE(WaitUntil(
      [&] {
        const pid_t tid = closerThread.load();
        asleep = tid != 0 && Sleeping(tid) ? asleep + 1 : 0;
        return asleep >= 2;
      },
      10s));
  ASSERT_EQ(writeEnded.load(), 0) << "the transfer must still run for this test to mean anything";
  tTqLoaderInfo info;
  EXPECT_EQ(BldrGetInfo(handle, &info), TqErrNoDevice) << "refused while the close waits";
  EXPECT_EQ(write.get(), TqOk);
  EXPECT_EQ(closer.get(), TqOk);
  EXPECT_LE(writeEnded.load(), closeEnded.load()) << "the close returned before the transfer";
  EXPECT_EQ(BldrGetInfo(handle, &info), TqErrHandle);
}

// The device is switched off under an open loader: its calls fail, and the
// close still succeeds and removes the handle.
TEST(ApiLoaderTest, CloseOfALoaderWhoseDeviceVanished) {
  API_NEEDS_NETWORK();
  cWorld world(1, {"--cameras", "1", "--skip-boot"});
  ASSERT_EQ(world.initResult, TqOk);
  // A running camera is opened as a loader at its own address: it must be
  // reachable first.
  ASSERT_TRUE(WaitForCameras(1));
  ASSERT_TRUE(WaitForLoader(1));
  tTqHandle handle = nullptr;
  ASSERT_EQ(BldrCameraOpen(1, &handle), TqOk);
  ASSERT_TRUE(world.sim->Control({{"cmd", "power-off"}, {"device", "cam1"}})["ok"].get<bool>());
  const std::vector<uint8_t> image = Image(1000, 4);
  uint32_t cancel = 0;
  int32_t progress = 0;
  EXPECT_EQ(BldrWriteUc(handle, image.data(), uint32_t(image.size()), &cancel, &progress),
            TqErrNoContact);
  EXPECT_EQ(BldrCameraClose(handle), TqOk);
  EXPECT_EQ(BldrErase(handle, 0, 0), TqErrHandle);
}

}  // namespace
}  // namespace apitest
