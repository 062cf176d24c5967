// Boot-loader capture through the public functions when things go wrong: a
// device whose camera is open announces its boot loader, a capture fails,
// a captured loader goes silent while it is being read, and a flood of
// forged announcements.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "TqApi/api/cTqLibrary.h"
#include "TqApi/registry/cTqGigEBusManager.h"
#include "api/ApiTestKit.h"

namespace apitest {
namespace {

using nlohmann::json;

// Link events seen by the test's callback, by kind and id.
std::mutex linkLock;
std::vector<std::pair<uint32_t, uint32_t>> linkEvents;

void RecordLink(void*, uint32_t, uint32_t event, uint32_t uniqueId) {
  std::lock_guard<std::mutex> hold(linkLock);
  linkEvents.push_back({event, uniqueId});
}

size_t LinkCount(uint32_t event, uint32_t uniqueId) {
  std::lock_guard<std::mutex> hold(linkLock);
  size_t n = 0;
  for (const auto& [e, id] : linkEvents) n += e == event && id == uniqueId;
  return n;
}

void RegisterLinks() {
  {
    std::lock_guard<std::mutex> hold(linkLock);
    linkEvents.clear();
  }
  for (uint32_t kind : {TqLinkCameraArrived, TqLinkCameraLeft, TqLinkLoaderArrived})
    TqLinkCallbackRegister(RecordLink, kind, nullptr);
}

void UnregisterLinks() {
  for (uint32_t kind : {TqLinkCameraArrived, TqLinkCameraLeft, TqLinkLoaderArrived})
    TqLinkCallbackUnRegister(RecordLink, kind);
}

int LoaderCodeCount(CamSim& sim, const char* device, const char* code) {
  const json counts = sim.State(device)["counters"]["loaderCodes"];
  return counts.contains(code) ? counts[code].get<int>() : 0;
}

// A boot announcement as a device's boot loader sends it (BOOT_ANNOUNCE with
// the loader signature and the MAC), sent from this namespace to the host's
// GVCP port: the library does not look at where it came from.
void Announce(uint32_t macLow, uint16_t macHigh = 0x0254, uint8_t flags = 0x10) {
  uint8_t packet[20] = {0x42, flags, 0x88, 0x00, 0x00, 12,   0x00,
                        0x01, 0x00,  0x00, 0xA7, 0x3C, 0x00, 0x00};
  packet[14] = uint8_t(macHigh >> 8);
  packet[15] = uint8_t(macHigh);
  for (int i = 0; i < 4; ++i) packet[16 + i] = uint8_t(macLow >> (24 - 8 * i));
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(3956);
  to.sin_addr.s_addr = inet_addr(CamNet::kHostAddress);
  EXPECT_EQ(sendto(s, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
            ssize_t(sizeof packet));
  close(s);
}

// Another program on the host that holds a camera's control channel: it
// writes the privilege register from its own socket and keeps the channel
// with a register read twice a second. While it holds it, the camera refuses
// action 32 from anyone else.
class cControlHolder {
 public:
  explicit cControlHolder(const std::string& camera) {
    to.sin_family = AF_INET;
    to.sin_port = htons(3956);
    to.sin_addr.s_addr = inet_addr(camera.c_str());
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    timeval wait{0, 300000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  }
  ~cControlHolder() {
    Release();
    close(fd);
  }
  bool Take() {
    if (!Write(0x0A00, 2)) return false;
    keeper = std::thread([this] {
      while (!stop) {
        Read(0x0A00);
        for (int i = 0; i < 10 && !stop; ++i) std::this_thread::sleep_for(50ms);
      }
    });
    return true;
  }
  void Release() {
    if (!keeper.joinable()) return;
    stop = true;
    keeper.join();
    Write(0x0A00, 0);
  }

 private:
  bool Exchange(uint16_t command, const uint8_t* payload, uint16_t size) {
    uint8_t packet[16] = {0x42,
                          0x01,
                          uint8_t(command >> 8),
                          uint8_t(command),
                          uint8_t(size >> 8),
                          uint8_t(size),
                          uint8_t(++id >> 8),
                          uint8_t(id)};
    std::memcpy(packet + 8, payload, size);
    for (int attempt = 0; attempt < 5; ++attempt) {
      sendto(fd, packet, 8u + size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      uint8_t answer[64];
      const ssize_t n = recv(fd, answer, sizeof answer, 0);
      if (n >= 8 && answer[0] == 0 && answer[1] == 0 && answer[6] == packet[6] &&
          answer[7] == packet[7])
        return true;
    }
    return false;
  }
  bool Write(uint32_t address, uint32_t value) {
    const uint8_t payload[8] = {
        uint8_t(address >> 24), uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address),
        uint8_t(value >> 24),   uint8_t(value >> 16),   uint8_t(value >> 8),   uint8_t(value)};
    return Exchange(0x0082, payload, 8);
  }
  bool Read(uint32_t address) {
    const uint8_t payload[4] = {uint8_t(address >> 24), uint8_t(address >> 16),
                                uint8_t(address >> 8), uint8_t(address)};
    return Exchange(0x0080, payload, 4);
  }

  int fd = -1;
  sockaddr_in to{};
  uint16_t id = 0;
  std::atomic<bool> stop{false};
  std::thread keeper;
};

// A camera open through a handle restarts and announces its boot loader
// while capture is on: the device is that camera's, so it is not taken into
// loader command mode behind the camera's back, nor announced as a loader.
TEST(ApiCaptureTest, AnnouncementOfACameraOpenThroughAHandleIsNotCaptured) {
  API_NEEDS_NETWORK();
  cWorld world(1, {"--cameras", "1", "--skip-boot", "--boot-window", "1500"});
  ASSERT_EQ(world.initResult, TqOk);
  ASSERT_TRUE(WaitForCameras(1));
  tTqHandle camera = nullptr;
  ASSERT_EQ(TqCameraOpen(1, TQ_OPEN_CONTROL, &camera), TqOk);
  RegisterLinks();
  ASSERT_EQ(BldrBootloaderCapture(1), TqOk);
  const uint32_t boots = world.sim->State("cam1")["bootCount"].get<uint32_t>();
  ASSERT_TRUE(world.sim->Control({{"cmd", "power-cycle"}, {"device", "cam1"}})["ok"].get<bool>());
  ASSERT_TRUE(WaitUntil(
      [&] {
        const json state = world.sim->State("cam1");
        return state["bootCount"].get<uint32_t>() > boots &&
               state["counters"]["announcements"].get<int>() > 0;
      },
      10s));
  // The boot window passes and the firmware starts, unless the device was
  // taken into command mode.
  EXPECT_TRUE(world.sim->WaitForMode("cam1", "running", 15s))
      << "mode " << world.sim->State("cam1")["mode"];
  EXPECT_EQ(LoaderCodeCount(*world.sim, "cam1", "LoaderActionOpen"), 0);
  EXPECT_EQ(LinkCount(TqLinkLoaderArrived, 1), 0u) << "no loader arrived";
  EXPECT_EQ(Ids(Loaders()).count(1), 0u);
  EXPECT_EQ(TqCameraClose(camera), TqOk);
  UnregisterLinks();
}

// A capture that fails (the camera refuses LoaderActionOpen while another
// program controls it) leaves a present camera as it was: still a camera,
// watched by discovery, and a later announcement tries again and takes it.
TEST(ApiCaptureTest, FailedCaptureLeavesThePresentDeviceAsItWasAndALaterOneTriesAgain) {
  API_NEEDS_NETWORK();
  cWorld world(1, {"--cameras", "1", "--skip-boot"});
  ASSERT_EQ(world.initResult, TqOk);
  ASSERT_TRUE(WaitForCameras(1));
  ASSERT_TRUE(WaitForLoader(1)) << "a running camera is listed as a possible loader";
  RegisterLinks();
  ASSERT_EQ(BldrBootloaderCapture(1), TqOk);
  cControlHolder other(CamNet::CameraAddress(0));
  ASSERT_TRUE(other.Take());
  Announce(0x51000001);
  ASSERT_TRUE(
      WaitUntil([&] { return LoaderCodeCount(*world.sim, "cam1", "LoaderActionOpen") >= 1; }, 10s))
      << "the announcement was answered";
  // The refusal reaches the library at once; then whatever the failed
  // capture left has time to show, well past the discoverer's ping period.
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(world.sim->State("cam1")["mode"], "running");
  EXPECT_EQ(Ids(Cameras()).count(1), 1u) << "still listed as a camera";
  EXPECT_EQ(LinkCount(TqLinkLoaderArrived, 1), 0u) << "no loader arrived";
  tTqHandle handle = nullptr;
  ASSERT_EQ(TqCameraOpen(1, TQ_OPEN_MONITOR, &handle), TqOk) << "and opens as one";
  EXPECT_EQ(TqCameraClose(handle), TqOk);

  // Released, the camera takes the next announcement's action 32.
  other.Release();
  Announce(0x51000001);
  EXPECT_TRUE(world.sim->WaitForMode("cam1", "loader", 10s))
      << "captured by the second announcement";
  EXPECT_GE(LoaderCodeCount(*world.sim, "cam1", "LoaderActionOpen"), 2);
  ASSERT_TRUE(WaitUntil([] { return LinkCount(TqLinkLoaderArrived, 1) > 0; }, 10s));
  ASSERT_TRUE(WaitForLoader(1));
  ASSERT_EQ(BldrCameraOpen(1, &handle), TqOk);
  tTqLoaderInfo info;
  EXPECT_EQ(BldrGetInfo(handle, &info), TqOk);
  EXPECT_EQ(BldrCameraClose(handle), TqOk);
  UnregisterLinks();
}

// A captured loader goes silent while its configuration is being read: the
// session reports the lost link before the read returns, and must not be
// disposed of under the read (the sanitizer builds see it). Slow answers
// widen the moment: every answer of the device leaves a second after its
// command arrived, so the cable is pulled after action 32 arrived (its answer
// already on its way) and before the configuration query does.
TEST(ApiCaptureTest, LoaderThatGoesSilentDuringItsFirstReadIsDroppedSafely) {
  API_NEEDS_NETWORK();
  cWorld world(1, {"--recovery", "1", "--boot-window", "5000"});
  ASSERT_EQ(world.initResult, TqOk);
  RegisterLinks();
  ASSERT_EQ(BldrBootloaderCapture(1), TqOk);
  ASSERT_TRUE(world.sim->Control({{"cmd", "faults"}, {"device", "cam1"}, {"delayMs", 1000}})["ok"]
                  .get<bool>());
  ASSERT_TRUE(world.sim->Control({{"cmd", "power-cycle"}, {"device", "cam1"}})["ok"].get<bool>());
  ASSERT_TRUE(world.sim->WaitForMode("cam1", "loader", 10s)) << "action 32 arrived";
  // Action 32's answer leaves about a second from now; the configuration
  // query follows it.
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(world.sim->Control({{"cmd", "unplug"}, {"device", "cam1"}})["ok"].get<bool>());
  // The read runs out of retries; the lost loader is not listed.
  std::this_thread::sleep_for(5s);
  EXPECT_EQ(LoaderCodeCount(*world.sim, "cam1", "LoaderQueryConfig"), 0)
      << "the configuration query never reached the device";
  EXPECT_EQ(Ids(Loaders()).count(1), 0u);
  EXPECT_EQ(BldrCameraCount(), 0u);
  // Back on the cable and power-cycled, it is captured and read as usual.
  world.sim->Control({{"cmd", "faults"}, {"device", "cam1"}, {"clear", true}});
  world.sim->Control({{"cmd", "plug"}, {"device", "cam1"}});
  ASSERT_TRUE(world.sim->Control({{"cmd", "power-cycle"}, {"device", "cam1"}})["ok"].get<bool>());
  EXPECT_TRUE(WaitForLoader(1, 20s));
  UnregisterLinks();
}

// --- floods -------------------------------------------------------------------

cTqGigETransport& Transport() {
  return *cTqLibrary::Instance().Manager().GetBusManager()->GetTransport();
}

size_t ThreadCount() {
  size_t n = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks)) n += entry->d_name[0] != '.';
    closedir(tasks);
  }
  return n;
}

// An EVENT_CMD carrying one event, as a camera sends it.
void SendEvent(uint16_t port, uint16_t eventId, uint16_t requestId) {
  uint8_t packet[24] = {
      0x42, 0x01, 0x00, 0xC0, 0x00, 16, uint8_t(requestId >> 8), uint8_t(requestId)};
  packet[10] = uint8_t(eventId >> 8);
  packet[11] = uint8_t(eventId);
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = inet_addr(CamNet::kHostAddress);
  sendto(s, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  close(s);
}

struct uSeenEvents {
  std::mutex lock;
  std::set<uint32_t> ids;
};
void OnEvent(void* context, tTqHandle, const tTqCameraEvent* events, uint32_t count) {
  auto* seen = static_cast<uSeenEvents*>(context);
  std::lock_guard<std::mutex> hold(seen->lock);
  for (uint32_t i = 0; i < count; ++i) seen->ids.insert(events[i].eventId);
}

// While recovery mode is on and a loader is being updated, another host
// floods the capture port with forged boot announcements of made-up devices
// and the event port of an open camera with forged events. The update
// succeeds, discovery goes on (a camera pulled off the cable is reported
// gone), the forged events reach nobody, and once the flood is over the
// library's tables and threads are back to their size.
TEST(ApiCaptureTest, FloodOfForgedAnnouncementsAndEventsDuringAnUpdate) {
  API_NEEDS_NETWORK();
  // cam1 and cam2 cameras, cam3 a recovery device.
  cWorld world(3, {"--cameras", "2", "--recovery", "1", "--boot-window", "2000"});
  ASSERT_EQ(world.initResult, TqOk);
  ASSERT_TRUE(WaitForCameras(2));
  RegisterLinks();
  ASSERT_EQ(BldrBootloaderCapture(1), TqOk);
  ASSERT_TRUE(world.sim->Control({{"cmd", "power-cycle"}, {"device", "cam3"}})["ok"].get<bool>());
  ASSERT_TRUE(WaitForLoader(3));
  tTqHandle loader = nullptr;
  ASSERT_EQ(BldrCameraOpen(3, &loader), TqOk);
  tTqHandle camera = nullptr;
  ASSERT_EQ(TqCameraOpen(1, TQ_OPEN_CONTROL, &camera), TqOk);
  uSeenEvents seen;
  ASSERT_EQ(TqCameraEventCallbackRegister(camera, OnEvent, &seen), TqOk);
  uint32_t portRegister = 0x0B00, eventPort = 0, done = 0;
  ASSERT_EQ(TqRegisterRead(camera, 1, &portRegister, &eventPort, &done), TqOk);
  eventPort &= 0xFFFF;
  ASSERT_NE(eventPort, 0u);
  const size_t sessionEntries = Transport().SessionEntryCount();
  const size_t deviceEntries = Transport().DeviceEntryCount();
  const size_t threads = ThreadCount();

  // The flood: 600 made-up devices, 150 a second, and forged events.
  std::atomic<bool> flooding{true};
  std::thread flood([&] {
    CamNet::HostScope inHost(world.net);
    for (uint32_t i = 0; i < 600 && flooding; ++i) {
      Announce(0x51800000 + i);
      if (i % 10 == 0) SendEvent(uint16_t(eventPort), 0xBAD, uint16_t(i + 1));
      std::this_thread::sleep_for(std::chrono::microseconds(6600));
    }
    flooding = false;
  });

  // The update, meanwhile.
  std::vector<uint8_t> image(64 * 1024);
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7 + 3);
  uint32_t cancel = 0;
  int32_t progress = 0;
  const auto start = Clock::now();
  EXPECT_EQ(BldrErase(loader, uint32_t(image.size()), 0), TqOk);
  EXPECT_EQ(BldrWriteUc(loader, image.data(), uint32_t(image.size()), &cancel, &progress), TqOk);
  EXPECT_EQ(BldrVerifyUc(loader, image.data(), uint32_t(image.size()), &cancel, &progress), TqOk);
  // Discovery goes on: a camera pulled off the cable is reported gone.
  ASSERT_TRUE(world.sim->Control({{"cmd", "unplug"}, {"device", "cam2"}})["ok"].get<bool>());
  EXPECT_TRUE(WaitUntil([] { return LinkCount(TqLinkCameraLeft, 2) > 0; }, 20s))
      << "the discoverer is stuck behind the forged announcements";
  // A real event still arrives; the forged ones never do.
  ASSERT_TRUE(world.sim->Control({{"cmd", "event"}, {"device", "cam1"}, {"eventId", 0x9001}})["ok"]
                  .get<bool>());
  EXPECT_TRUE(WaitUntil(
      [&] {
        std::lock_guard<std::mutex> hold(seen.lock);
        return seen.ids.count(0x9001) != 0;
      },
      10s));
  flooding = false;
  flood.join();
  (void)start;
  {
    std::lock_guard<std::mutex> hold(seen.lock);
    EXPECT_EQ(seen.ids.count(0xBAD), 0u) << "an event from another host was taken";
  }
  EXPECT_EQ(BldrCameraClose(loader), TqOk);
  EXPECT_EQ(Ids(Loaders()).count(0x800000), 0u) << "no made-up device became a loader";

  // Memory stays flat: the made-up devices' entries and capture threads go.
  EXPECT_TRUE(WaitUntil(
      [&] {
        return Transport().SessionEntryCount() <= sessionEntries + 2 &&
               Transport().DeviceEntryCount() <= deviceEntries + 2 && ThreadCount() <= threads + 2;
      },
      40s))
      << "session entries " << Transport().SessionEntryCount() << " (were " << sessionEntries
      << "), device entries " << Transport().DeviceEntryCount() << " (were " << deviceEntries
      << "), threads " << ThreadCount() << " (were " << threads << ")";
  EXPECT_EQ(TqCameraEventCallbackUnRegister(camera, OnEvent, &seen), TqOk);
  EXPECT_EQ(TqCameraClose(camera), TqOk);
  UnregisterLinks();
}

}  // namespace
}  // namespace apitest
