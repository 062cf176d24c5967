// The GigE transport against tarnwick-camsim across the virtual camera
// network: device events as the bus manager hears them, camera and loader
// roles kept apart, boot-loader capture from power-on to a usable loader,
// announcements checked and absorbed, lost loader sessions handed to the
// cleaner, and shutdown with loader sessions alive. What reached a device is
// read from the simulator's state and packet log. Timing bounds are generous:
// the machine is shared.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TqApi/gige/cTqGigEDiscoverer.h"
#include "TqApi/gige/cTqGigESession.h"
#include "TqApi/gige/transport/cTqGigETransport.h"
#include "TqApi/loader/TqLoaderCodes.h"
#include "TqApi/loader/cTqGigEUpload.h"
#include "TqApi/runtime/pTqThread.h"
#include "tests/support/CamNet.h"
#include "tests/support/CamSim.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace ev = TqTransportEvent;

constexpr uint32_t kCam1Id = 0x000001;
constexpr uint32_t kCam2Id = 0x000002;
constexpr uint32_t kCam1 = 0xA9FE0101;  // 169.254.1.1, host order
constexpr uint32_t kCam2 = 0xA9FE0102;

uint32_t Net(uint32_t hostOrder) {
  return htonl(hostOrder);
}

double MsBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// ---------------------------------------------------------------------------

// The bus manager's seat: every transport event, with what its argument
// pointed to copied out during the call, and the thread it came on.
class cTransportEvents : public pTqTransportObserver {
 public:
  struct uSeen {
    uint32_t event, id;
    uintptr_t argument;
    std::string name;  // EventNameChanged: the user-defined name in the discovery data
    uint32_t firstEventId = 0, eventCount = 0;  // EventDeviceEvent
    std::string thread;
    Clock::time_point at;
  };

  void HandleTransportEvent(uint32_t event, uint32_t id, uintptr_t argument) override {
    uSeen s{event, id, argument, {}, 0, 0, {}, Clock::now()};
    if (event == ev::EventNameChanged && argument != 0) {
      const auto* data = reinterpret_cast<const uDiscoveryData*>(argument);
      s.name.assign(data->userDefinedName, strnlen(data->userDefinedName, 16));
    }
    if (event == ev::EventDeviceEvent && argument != 0) {
      const auto* events = reinterpret_cast<const uTransportDeviceEvents*>(argument);
      s.eventCount = events->count;
      if (events->count != 0) s.firstEventId = events->records[0].eventId;
    }
    pTqThread* t = pTqThread::Current();
    s.thread = t != nullptr && t->GetName() != nullptr ? t->GetName() : "?";
    if (during) during(event, id, argument);
    std::lock_guard<std::mutex> hold(m);
    seen.push_back(s);
    cv.notify_all();
  }

  // The first event `event` for `id` at position `from` or later that
  // `accept` takes, waited for up to `timeout`.
  std::optional<uSeen> WaitFor(uint32_t event, uint32_t id, std::chrono::milliseconds timeout,
                               size_t from = 0,
                               const std::function<bool(const uSeen&)>& accept = nullptr) {
    std::unique_lock<std::mutex> hold(m);
    std::optional<uSeen> found;
    cv.wait_for(hold, timeout, [&] {
      for (size_t i = from; i < seen.size(); ++i)
        if (seen[i].event == event && seen[i].id == id && (!accept || accept(seen[i]))) {
          found = seen[i];
          return true;
        }
      return false;
    });
    return found;
  }
  size_t Count(uint32_t event, uint32_t id, size_t from = 0) {
    std::lock_guard<std::mutex> hold(m);
    size_t n = 0;
    for (size_t i = from; i < seen.size(); ++i) n += seen[i].event == event && seen[i].id == id;
    return n;
  }
  size_t Size() {
    std::lock_guard<std::mutex> hold(m);
    return seen.size();
  }
  std::string Text() {
    std::lock_guard<std::mutex> hold(m);
    std::string t;
    for (const auto& s : seen)
      t += "(" + std::to_string(s.event) + "," + std::to_string(s.id) + "," +
           std::to_string(s.argument) + " " + s.thread + ") ";
    return t;
  }

  // Runs on the reporting thread before the event is recorded.
  std::function<void(uint32_t, uint32_t, uintptr_t)> during;

 private:
  std::mutex m;
  std::condition_variable cv;
  std::vector<uSeen> seen;
};

// A plain UDP client on the host side: another application that takes a
// camera's control channel, and a source of hand-made announcements.
class cOtherHost {
 public:
  cOtherHost() {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
  }
  ~cOtherHost() { close(fd); }

  void Send(uint32_t to, uint16_t port, const std::vector<uint8_t>& bytes) {
    sockaddr_in dest{};
    dest.sin_family = AF_INET;
    dest.sin_port = htons(port);
    dest.sin_addr.s_addr = htonl(to);
    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&dest), sizeof dest);
  }
  // One command with acknowledge, retried; the acknowledge's status, or -1.
  int Command(uint32_t to, uint16_t code, const std::vector<uint8_t>& payload) {
    ++requestId;
    std::vector<uint8_t> packet = {0x42,
                                   0x01,
                                   uint8_t(code >> 8),
                                   uint8_t(code),
                                   uint8_t(payload.size() >> 8),
                                   uint8_t(payload.size()),
                                   uint8_t(requestId >> 8),
                                   uint8_t(requestId)};
    packet.insert(packet.end(), payload.begin(), payload.end());
    for (int attempt = 0; attempt < 5; ++attempt) {
      Send(to, 3956, packet);
      const auto until = Clock::now() + 300ms;
      while (Clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        uint8_t answer[600];
        const ssize_t n = recv(fd, answer, sizeof answer, 0);
        if (n >= 8 && ((answer[6] << 8) | answer[7]) == requestId)
          return (answer[0] << 8) | answer[1];
      }
    }
    return -1;
  }
  int WriteReg(uint32_t to, uint32_t address, uint32_t value) {
    return Command(to, 0x0082, Words({address, value}));
  }
  int ReadReg(uint32_t to, uint32_t address) { return Command(to, 0x0080, Words({address})); }
  int WriteName(uint32_t to, const std::string& name) {
    std::vector<uint8_t> p = Words({0x00E8});
    p.resize(4 + 16, 0);
    std::memcpy(&p[4], name.data(), std::min<size_t>(name.size(), 16));
    return Command(to, 0x0086, p);
  }

  static std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> b;
    for (uint32_t w : words)
      for (int shift = 24; shift >= 0; shift -= 8) b.push_back(uint8_t(w >> shift));
    return b;
  }

 private:
  int fd = -1;
  uint16_t requestId = 0;
};

// A boot announcement as a device's boot loader sends it; `length` and
// `signature` can be spoiled.
std::vector<uint8_t> Announcement(uint32_t macLow, uint8_t flags = 0x10, int length = 12,
                                  uint32_t signature = 0x0000A73C) {
  std::vector<uint8_t> d = {0x42, flags, 0x88, 0x00, uint8_t(length >> 8), uint8_t(length),
                            0x00, 0x07};
  const std::vector<uint8_t> payload =
      cOtherHost::Words({signature, 0x00000254, macLow});  // reserved 0, MAC upper 16 bits
  d.insert(d.end(), payload.begin(), payload.end());
  return d;
}

std::vector<json> ReadLog(const std::string& path) {
  std::vector<json> lines;
  std::ifstream in(path);
  for (std::string text; std::getline(in, text);) {
    json line = json::parse(text, nullptr, false);
    if (!line.is_discarded()) lines.push_back(std::move(line));
  }
  return lines;
}

bool IsAction(const json& l, uint32_t code) {
  return l.value("code", "") == "0x8801" && l["summary"].value("code", 0u) == code;
}

int LoaderCount(const json& state, const char* name) {
  return state["counters"]["loaderCodes"].value(name, 0);
}

// ---------------------------------------------------------------------------

class TransportSim : public testing::Test {
 protected:
  void SetUp() override {
    if (auto why = CamNet::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  }
  void TearDown() override {
    // The transport's threads report to `events`: it goes first.
    transport.reset();
    host.reset();
    sim.reset();
    net.reset();
  }

  // `devices` simulated cameras with `options`, the packet log on, and this
  // thread (and every thread the library starts) in the host namespace.
  void Boot(int devices, std::vector<std::string> options) {
    net = std::make_unique<CamNet>(devices);
    sim = std::make_unique<CamSim>(*net, options);
    host = std::make_unique<CamNet::HostScope>(*net);
    logPath = sim->Directory() + "/packets.jsonl";
    ASSERT_TRUE(Ok(sim->Control({{"cmd", "log"}, {"file", logPath}})));
  }
  void Prepare(bool periodic = true) {
    transport = std::make_unique<cTqGigETransport>(&events);
    ASSERT_EQ(transport->status, StatusOk);
    ASSERT_EQ(transport->Prepare(periodic, false), StatusOk);
  }
  void WaitFoundAndReachable(uint32_t id, size_t from = 0) {
    ASSERT_TRUE(events.WaitFor(ev::EventSessionFound, id, 5s, from)) << events.Text();
    ASSERT_TRUE(events.WaitFor(ev::EventSessionAnswered, id, 5s, from, [](const auto& s) {
      return s.argument != 0;
    })) << events.Text();
  }
  void CaptureOn() {
    ASSERT_EQ(transport->SetBootCapture(true), StatusOk);
    ASSERT_TRUE(transport->HasCleaner());
    ASSERT_TRUE(Eventually([&] { return transport->GetDiscoverer()->IsCapturing(); }, 5s));
  }
  // Power-cycles a device with capture on and waits for the transport's
  // EventUploadFound and its captured loader session.
  void CaptureByPowerCycle(const char* device, uint32_t id) {
    const size_t mark = events.Size();
    ASSERT_TRUE(Ok(sim->Control({{"cmd", "power-cycle"}, {"device", device}, {"offMs", 200}})));
    ASSERT_TRUE(events.WaitFor(ev::EventUploadFound, id, 10s, mark)) << events.Text();
    ASSERT_TRUE(transport->HasUpload(id)) << "the capture failed: " << events.Text();
  }
  static bool Ok(const json& answer) { return answer.value("ok", false); }
  std::string Mode(const char* device) { return sim->State(device)["mode"].get<std::string>(); }

  std::unique_ptr<CamNet> net;
  std::unique_ptr<CamSim> sim;
  std::unique_ptr<CamNet::HostScope> host;
  std::string logPath;
  cTransportEvents events;
  std::unique_ptr<cTqGigETransport> transport;
};

TEST_F(TransportSim, DeviceChangesReachTheObserverAsTransportEvents) {
  Boot(1, {"--cameras", "1", "--skip-boot"});
  ASSERT_EQ(CamNet::Script({"addr", net->Name(), "169.254.1.77"}, nullptr), 0);
  Prepare();

  // Found, then reachable: both on the discoverer's thread.
  auto found = events.WaitFor(ev::EventSessionFound, kCam1Id, 5s);
  ASSERT_TRUE(found) << events.Text();
  EXPECT_EQ(found->argument, Net(kCam1));
  EXPECT_EQ(found->thread, "GvDiscoverer");
  auto answered = events.WaitFor(ev::EventSessionAnswered, kCam1Id, 5s);
  ASSERT_TRUE(answered) << events.Text();
  EXPECT_EQ(answered->argument, Net(kCam1));
  EXPECT_TRUE(transport->IsSessionPossible(kCam1Id));
  EXPECT_TRUE(transport->IsSessionReachable(kCam1Id));
  EXPECT_TRUE(transport->IsUploadKnown(kCam1Id));
  EXPECT_TRUE(transport->IsUploadPossible(kCam1Id)) << "a device without session may be a loader";
  uint32_t ids[4] = {}, listed = 0, count = 0;
  ASSERT_EQ(transport->ListAllPossibleSessions(ids, 4, listed, count, true), StatusOk);
  ASSERT_EQ(listed, 1u);
  EXPECT_EQ(ids[0], kCam1Id);
  ASSERT_EQ(transport->ListAllPossibleUploads(ids, 4, listed, count, true), StatusOk);
  EXPECT_EQ(count, 0u) << "no loader session yet";
  uint32_t id = 0;
  ASSERT_TRUE(transport->FindSessionByAddress(Net(kCam1), id));
  EXPECT_EQ(id, kCam1Id);
  EXPECT_FALSE(transport->FindSessionByAddress(Net(kCam2), id));
  uDiscoveryData data;
  ASSERT_EQ(transport->GetDiscoveryData(kCam1Id, data), StatusOk);
  EXPECT_EQ(data.macLow, 0x51000001u);
  EXPECT_EQ(transport->GetDiscoveryData(0x77, data), StatusNoDevice);

  // Another application takes control (access 2), renames the camera (the
  // observer gets the new discovery data), then gives control back (6).
  cOtherHost other;
  size_t mark = events.Size();
  ASSERT_EQ(other.WriteReg(kCam1, 0x0A00, 2), 0);
  auto taken = events.WaitFor(ev::EventAccessChanged, kCam1Id, 5s, mark);
  ASSERT_TRUE(taken) << events.Text();
  EXPECT_EQ(taken->argument, 2u);
  mark = events.Size();
  ASSERT_EQ(other.WriteName(kCam1, "line-3"), 0);
  auto named = events.WaitFor(ev::EventNameChanged, kCam1Id, 5s, mark);
  ASSERT_TRUE(named) << events.Text();
  EXPECT_EQ(named->name, "line-3");
  EXPECT_EQ(named->thread, "GvDiscoverer");
  mark = events.Size();
  ASSERT_EQ(other.WriteReg(kCam1, 0x0A00, 0), 0);
  auto freed = events.WaitFor(ev::EventAccessChanged, kCam1Id, 5s, mark);
  ASSERT_TRUE(freed) << events.Text();
  EXPECT_EQ(freed->argument, 6u);

  // Exclusive control elsewhere refuses our pings: not reachable.
  mark = events.Size();
  ASSERT_EQ(other.WriteReg(kCam1, 0x0A00, 3), 0);
  std::optional<cTransportEvents::uSeen> lost;
  for (int i = 0; i < 10 && !lost; ++i) {
    lost = events.WaitFor(ev::EventSessionAnswered, kCam1Id, 800ms, mark,
                          [](const auto& s) { return s.argument == 0; });
    other.ReadReg(kCam1, 0x0938);  // the other host's heartbeat
  }
  ASSERT_TRUE(lost) << events.Text();
  EXPECT_FALSE(transport->IsSessionReachable(kCam1Id));
  EXPECT_TRUE(transport->IsSessionPossible(kCam1Id));
  ASSERT_EQ(transport->CountAllPossibleSessions(count, false), StatusOk);
  EXPECT_EQ(count, 1u);

  // New IP settings while unreachable: reported as unplugged.
  mark = events.Size();
  ASSERT_EQ(transport->ForceAddress("02:54:51:00:00:01", Net(0xA9FE014D), Net(0xFFFF0000), 0),
            StatusOk);
  ASSERT_TRUE(events.WaitFor(ev::EventDeviceLost, kCam1Id, 5s, mark)) << events.Text();
  EXPECT_EQ(sim->State("cam1").value("address", ""), "169.254.1.77");
  EXPECT_TRUE(transport->IsSessionPossible(kCam1Id)) << "still present at its new address";
  // Control given back (at the address the camera now answers at):
  // reachable again there.
  mark = events.Size();
  ASSERT_EQ(other.WriteReg(0xA9FE014D, 0x0A00, 0), 0);
  auto back = events.WaitFor(ev::EventSessionAnswered, kCam1Id, 5s, mark,
                             [](const auto& s) { return s.argument != 0; });
  ASSERT_TRUE(back) << events.Text();
  EXPECT_EQ(back->argument, Net(0xA9FE014D));
  ASSERT_TRUE(transport->FindSessionByAddress(Net(0xA9FE014D), id));

  // Gone when the cable is pulled, found again when it is back.
  mark = events.Size();
  ASSERT_TRUE(Ok(sim->Control({{"cmd", "unplug"}, {"device", "cam1"}})));
  auto gone = events.WaitFor(ev::EventDeviceLost, kCam1Id, 8s, mark);
  ASSERT_TRUE(gone) << events.Text();
  EXPECT_EQ(gone->thread, "GvDiscoverer");
  EXPECT_FALSE(transport->IsSessionPossible(kCam1Id));
  EXPECT_FALSE(transport->IsUploadKnown(kCam1Id));
  mark = events.Size();
  ASSERT_TRUE(Ok(sim->Control({{"cmd", "plug"}, {"device", "cam1"}})));
  ASSERT_TRUE(events.WaitFor(ev::EventSessionFound, kCam1Id, 5s, mark)) << events.Text();
  EXPECT_TRUE(transport->IsSessionPossible(kCam1Id));
}

TEST_F(TransportSim, SeekFindsADeviceByAddressWithoutDiscovery) {
  Boot(1, {"--cameras", "1", "--skip-boot"});
  Prepare(false);
  std::this_thread::sleep_for(1200ms);
  ASSERT_EQ(events.Size(), 0u) << "nothing is broadcast";
  uint32_t id = 0;
  EXPECT_FALSE(transport->FindSessionByAddress(Net(kCam1), id));

  ASSERT_EQ(transport->SeekSession(Net(kCam1), true), StatusOk);
  WaitFoundAndReachable(kCam1Id);
  ASSERT_TRUE(transport->FindSessionByAddress(Net(kCam1), id));
  EXPECT_EQ(id, kCam1Id);
  EXPECT_TRUE(transport->IsSessionReachable(kCam1Id));
  EXPECT_EQ(transport->SeekSession(0, false), StatusOk);
}

TEST_F(TransportSim, ACameraAndALoaderSessionExcludeEachOther) {
  Boot(1, {"--cameras", "1", "--skip-boot"});
  Prepare();
  WaitFoundAndReachable(kCam1Id);

  // Camera first: one claimed session, temporary ones besides, no loader.
  pTqSession* claimed = nullptr;
  ASSERT_EQ(transport->InstantiateSession(kCam1Id, claimed, true), StatusOk);
  ASSERT_NE(claimed, nullptr);
  pTqSession* second = nullptr;
  EXPECT_EQ(transport->InstantiateSession(kCam1Id, second, true), StatusAlreadyActive);
  EXPECT_EQ(second, nullptr);
  pTqSession* temporary = nullptr;
  ASSERT_EQ(transport->InstantiateSession(kCam1Id, temporary, false), StatusOk);
  ASSERT_NE(temporary, nullptr);
  EXPECT_NE(temporary, claimed);
  ASSERT_EQ(temporary->Open(pTqSession::OpenMonitor), StatusOk);
  uint32_t macLow = 0;
  EXPECT_EQ(temporary->ReadRegister(0x000C, macLow), StatusOk);
  EXPECT_EQ(macLow, 0x51000001u);
  EXPECT_EQ(temporary->Close(), StatusOk);
  delete temporary;  // the caller's alone

  pTqUpload* upload = nullptr;
  EXPECT_EQ(transport->InstantiateUpload(kCam1Id, upload, true), StatusNotAvailable);
  EXPECT_EQ(transport->InstantiateUpload(kCam1Id, upload, false), StatusNotAvailable);
  EXPECT_EQ(upload, nullptr);
  EXPECT_FALSE(transport->IsUploadPossible(kCam1Id));
  EXPECT_TRUE(transport->IsSessionPossible(kCam1Id));
  ASSERT_EQ(claimed->Open(pTqSession::OpenControl), StatusOk);
  EXPECT_EQ(sim->State("cam1")["privilege"].value("value", 0), 2) << "control taken";
  EXPECT_EQ(claimed->Close(), StatusOk);
  EXPECT_EQ(transport->DiscardSession(kCam1Id), StatusOk);
  EXPECT_EQ(transport->DiscardSession(kCam1Id), StatusState) << "nothing left to discard";
  EXPECT_EQ(transport->DiscardSession(0x77), StatusNoDevice);

  // Loader next: held once, and the camera role refused while it lasts.
  ASSERT_EQ(transport->InstantiateUpload(kCam1Id, upload, true), StatusOk);
  ASSERT_NE(upload, nullptr);
  EXPECT_FALSE(static_cast<cTqGigEUpload*>(upload)->IsCaptured());
  pTqUpload* again = nullptr;
  EXPECT_EQ(transport->InstantiateUpload(kCam1Id, again, true), StatusAlreadyActive);
  EXPECT_EQ(transport->InstantiateUpload(kCam1Id, again, false), StatusAlreadyActive);
  EXPECT_EQ(transport->InstantiateSession(kCam1Id, second, true), StatusNotAvailable);
  EXPECT_EQ(transport->InstantiateSession(kCam1Id, second, false), StatusNotAvailable);
  EXPECT_FALSE(transport->IsSessionPossible(kCam1Id));
  EXPECT_TRUE(transport->HasUpload(kCam1Id));
  uint32_t ids[2] = {}, listed = 0, count = 0;
  ASSERT_EQ(transport->ListAllPossibleUploads(ids, 2, listed, count, true), StatusOk);
  ASSERT_EQ(listed, 1u);
  EXPECT_EQ(ids[0], kCam1Id);
  ASSERT_EQ(transport->CountAllPossibleSessions(count, true), StatusOk);
  EXPECT_EQ(count, 0u);

  ASSERT_EQ(upload->Open(0), StatusOk);
  EXPECT_EQ(Mode("cam1"), "loader");
  uint32_t config[64] = {};
  ASSERT_EQ(upload->GetConfig(config, sizeof config), StatusOk);
  EXPECT_EQ(config[4], 2152u) << "part number";
  EXPECT_EQ(config[7], 42u) << "serial number";

  // Closing the loader restarts the camera; once dropped, the device comes
  // back as a camera as soon as it answers discovery again.
  const size_t mark = events.Size();
  EXPECT_EQ(upload->Close(), StatusOk);
  EXPECT_EQ(transport->DiscardUpload(kCam1Id), StatusOk);
  EXPECT_EQ(transport->DiscardUpload(kCam1Id), StatusState);
  EXPECT_FALSE(transport->HasUpload(kCam1Id));
  ASSERT_TRUE(sim->WaitForMode("cam1", "running", 10s));
  ASSERT_TRUE(events.WaitFor(ev::EventSessionFound, kCam1Id, 6s, mark)) << events.Text();
  EXPECT_TRUE(transport->IsSessionPossible(kCam1Id));
  ASSERT_EQ(transport->InstantiateSession(kCam1Id, claimed, true), StatusOk);
  EXPECT_EQ(transport->DiscardSession(kCam1Id), StatusOk);
}

TEST_F(TransportSim, AClaimedSessionsEventsAndLostLinkReachTheObserver) {
  Boot(1, {"--cameras", "1", "--skip-boot"});
  Prepare();
  WaitFoundAndReachable(kCam1Id);
  pTqSession* session = nullptr;
  ASSERT_EQ(transport->InstantiateSession(kCam1Id, session, true), StatusOk);
  ASSERT_EQ(session->Open(pTqSession::OpenControl), StatusOk);

  // A camera event: from the session's listener through the transport.
  size_t mark = events.Size();
  ASSERT_TRUE(Ok(sim->Control({{"cmd", "event"}, {"device", "cam1"}, {"eventId", 0x9001}})));
  auto camera = events.WaitFor(ev::EventDeviceEvent, kCam1Id, 5s, mark);
  ASSERT_TRUE(camera) << events.Text();
  EXPECT_EQ(camera->eventCount, 1u);
  EXPECT_EQ(camera->firstEventId, 0x9001u);
  EXPECT_EQ(camera->thread, "GvLister");

  // The cable goes: the session's heartbeat notices it (the discoverer does
  // not watch a device a session holds).
  mark = events.Size();
  ASSERT_TRUE(Ok(sim->Control({{"cmd", "unplug"}, {"device", "cam1"}})));
  auto lost = events.WaitFor(ev::EventDeviceLost, kCam1Id, 12s, mark);
  ASSERT_TRUE(lost) << events.Text();
  EXPECT_EQ(lost->thread, "GvCtrler");
  EXPECT_FALSE(transport->IsSessionPossible(kCam1Id));
  EXPECT_FALSE(transport->IsUploadKnown(kCam1Id));

  // Dropping a session whose link was lost makes the discoverer forget the
  // device: it is found anew once it answers again.
  EXPECT_EQ(session->Close(), StatusOk);
  ASSERT_EQ(transport->DiscardSession(kCam1Id), StatusOk);
  mark = events.Size();
  ASSERT_TRUE(Ok(sim->Control({{"cmd", "plug"}, {"device", "cam1"}})));
  auto found = events.WaitFor(ev::EventSessionFound, kCam1Id, 6s, mark);
  ASSERT_TRUE(found) << events.Text();
  EXPECT_EQ(found->argument, Net(kCam1));
  EXPECT_TRUE(transport->IsSessionPossible(kCam1Id));
}

TEST_F(TransportSim, CaptureCatchesAPowerCycledCameraInItsBootWindow) {
  Boot(1, {"--cameras", "1", "--skip-boot", "--boot-window", "1000"});
  Prepare();
  WaitFoundAndReachable(kCam1Id);
  CaptureOn();
  CaptureOn();  // twice: still one cleaner, one capture port

  const size_t mark = events.Size();
  const uint32_t opensBefore = LoaderCount(sim->State("cam1"), "LoaderActionOpen");
  ASSERT_TRUE(Ok(sim->Control({{"cmd", "power-cycle"}, {"device", "cam1"}, {"offMs", 200}})));
  auto announced = events.WaitFor(ev::EventUploadFound, kCam1Id, 10s, mark);
  ASSERT_TRUE(announced) << events.Text();
  EXPECT_EQ(announced->argument, 0u);
  EXPECT_EQ(announced->thread, "GvCapture") << "captured off the discoverer's thread";
  ASSERT_TRUE(transport->HasUpload(kCam1Id)) << events.Text();

  // Caught: the loader took action 32 inside its window and stayed.
  const json state = sim->State("cam1");
  EXPECT_EQ(state.value("mode", ""), "loader");
  EXPECT_EQ(LoaderCount(state, "LoaderActionOpen"), opensBefore + 1);
  double announcedAt = -1, openedAt = -1;
  for (const json& l : ReadLog(logPath)) {
    if (announcedAt < 0 && l.value("dir", "") == "out" && l.value("name", "") == "BOOT_ANNOUNCE")
      announcedAt = l.value("ms", 0.0);
    if (announcedAt >= 0 && openedAt < 0 && l.value("dir", "") == "in" &&
        IsAction(l, LoaderActionOpen))
      openedAt = l.value("ms", 0.0);
  }
  ASSERT_GE(announcedAt, 0);
  ASSERT_GE(openedAt, announcedAt);
  EXPECT_LT(openedAt - announcedAt, 1000) << "action 32 within the boot window";

  // Listed as a loader, not as a camera.
  uint32_t ids[2] = {}, listed = 0, count = 0;
  ASSERT_EQ(transport->ListAllPossibleUploads(ids, 2, listed, count, true), StatusOk);
  ASSERT_EQ(listed, 1u);
  EXPECT_EQ(ids[0], kCam1Id);
  ASSERT_EQ(transport->CountAllPossibleUploads(count), StatusOk);
  EXPECT_EQ(count, 1u);
  EXPECT_TRUE(transport->IsUploadPossible(kCam1Id));
  EXPECT_FALSE(transport->IsSessionPossible(kCam1Id));
  pTqSession* session = nullptr;
  EXPECT_EQ(transport->InstantiateSession(kCam1Id, session, false), StatusNotAvailable);

  // The bus manager's scan takes the session without claiming it; the
  // loader object then claims the same, already open session.
  pTqUpload* scanned = nullptr;
  ASSERT_EQ(transport->InstantiateUpload(kCam1Id, scanned, false), StatusOk);
  pTqUpload* upload = nullptr;
  ASSERT_EQ(transport->InstantiateUpload(kCam1Id, upload, true), StatusOk);
  EXPECT_EQ(upload, scanned);
  auto* gige = static_cast<cTqGigEUpload*>(upload);
  EXPECT_TRUE(gige->IsCaptured());
  EXPECT_TRUE(upload->IsOpen());
  pTqUpload* third = nullptr;
  EXPECT_EQ(transport->InstantiateUpload(kCam1Id, third, true), StatusAlreadyActive);
  uint32_t config[64] = {};
  ASSERT_EQ(upload->GetConfig(config, sizeof config), StatusOk);
  EXPECT_EQ(config[7], 42u);

  // Capture off: the port closes, the captured loader stays usable.
  ASSERT_EQ(transport->SetBootCapture(false), StatusOk);
  ASSERT_TRUE(Eventually([&] { return !transport->GetDiscoverer()->IsCapturing(); }, 5s));
  std::this_thread::sleep_for(2500ms);  // longer than any boot window: the keep-alive holds it
  EXPECT_EQ(Mode("cam1"), "loader");
  EXPECT_TRUE(gige->IsLinked());
  uint32_t locked = 99;
  ASSERT_EQ(upload->IsFlashLocked(&locked, sizeof locked), StatusOk);
  EXPECT_EQ(locked, 0u);
  ASSERT_EQ(transport->ListAllPossibleUploads(ids, 2, listed, count, true), StatusOk);
  EXPECT_EQ(listed, 1u);
  EXPECT_EQ(transport->DisposedCount(), 0u);

  EXPECT_EQ(upload->Close(), StatusOk);
  EXPECT_EQ(transport->DiscardUpload(kCam1Id), StatusOk);
  ASSERT_TRUE(sim->WaitForMode("cam1", "running", 10s));
}

TEST_F(TransportSim, OnlyWellFormedAnnouncementsAreAnsweredAndRepeatsAreAbsorbed) {
  Boot(1, {"--cameras", "1", "--skip-boot"});
  Prepare();
  WaitFoundAndReachable(kCam1Id);
  CaptureOn();
  cOtherHost announcer;  // to the host's own capture port
  const uint32_t hostAddress = 0xA9FE0001;

  struct uCase {
    const char* what;
    std::vector<uint8_t> datagram;
  };
  const uCase refused[] = {
      {"bad signature", Announcement(0x51000001, 0x10, 12, 0x0000A73D)},
      {"length field too long", Announcement(0x51000001, 0x10, 13)},
      {"length field too short", Announcement(0x51000001, 0x10, 8)},
  };
  for (const uCase& c : refused) {
    SCOPED_TRACE(c.what);
    const size_t mark = events.Size();
    announcer.Send(hostAddress, 3956, c.datagram);
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(events.Count(ev::EventUploadFound, kCam1Id, mark), 0u) << events.Text();
    EXPECT_FALSE(transport->HasUpload(kCam1Id));
    EXPECT_EQ(LoaderCount(sim->State("cam1"), "LoaderActionOpen"), 0);
  }
  EXPECT_EQ(Mode("cam1"), "running");

  // A good one: the transport answers it at once (the running camera hands
  // over to its boot loader); two more change nothing.
  size_t mark = events.Size();
  announcer.Send(hostAddress, 3956, Announcement(0x51000001));
  ASSERT_TRUE(events.WaitFor(ev::EventUploadFound, kCam1Id, 5s, mark)) << events.Text();
  ASSERT_TRUE(transport->HasUpload(kCam1Id));
  EXPECT_EQ(Mode("cam1"), "loader");
  pTqUpload* first = nullptr;
  ASSERT_EQ(transport->InstantiateUpload(kCam1Id, first, false), StatusOk);
  mark = events.Size();
  announcer.Send(hostAddress, 3956, Announcement(0x51000001));
  announcer.Send(hostAddress, 3956, Announcement(0x51000001));
  std::this_thread::sleep_for(1000ms);
  EXPECT_EQ(events.Count(ev::EventUploadFound, kCam1Id, mark), 0u) << events.Text();
  EXPECT_EQ(LoaderCount(sim->State("cam1"), "LoaderActionOpen"), 1);
  pTqUpload* same = nullptr;
  ASSERT_EQ(transport->InstantiateUpload(kCam1Id, same, false), StatusOk);
  EXPECT_EQ(same, first);

  // An announcement nobody answers (no such device): the capture fails after
  // its retries, nothing is reported and nothing kept, and the discoverer
  // forgets the device it knew from that announcement alone.
  mark = events.Size();
  announcer.Send(hostAddress, 3956, Announcement(0x51000009));
  uSocketAddress destination;
  uMacAddress deviceMac, adapterMac;
  bool announceFlag = false;
  ASSERT_TRUE(Eventually(
      [&] {
        return transport->GetDiscoverer()->GetDevice(0x000009, destination, deviceMac, adapterMac,
                                                     announceFlag) == StatusOk;
      },
      5s))
      << "the announcement was heard";
  ASSERT_TRUE(Eventually(
      [&] {
        return transport->GetDiscoverer()->GetDevice(0x000009, destination, deviceMac, adapterMac,
                                                     announceFlag) == StatusNoDevice;
      },
      10s))
      << "forgotten once its capture failed";
  EXPECT_EQ(events.Count(ev::EventUploadFound, 0x000009, mark), 0u) << events.Text();
  EXPECT_FALSE(transport->HasUpload(0x000009));
  EXPECT_FALSE(transport->IsUploadPossible(0x000009));
}

TEST_F(TransportSim, AnUnheldLoaderWhosePowerGoesIsDisposedOfByTheCleaner) {
  Boot(1, {"--cameras", "1", "--skip-boot", "--boot-window", "2000"});
  Prepare();
  WaitFoundAndReachable(kCam1Id);
  CaptureOn();
  CaptureByPowerCycle("cam1", kCam1Id);
  ASSERT_EQ(transport->DisposedCount(), 0u);

  const size_t mark = events.Size();
  const auto cut = Clock::now();
  ASSERT_TRUE(Ok(sim->Control({{"cmd", "power-off"}, {"device", "cam1"}})));
  // The keep-alive runs out of its retries, the session's controller tells
  // the transport, the cleaner closes and deletes the session.
  auto lost = events.WaitFor(ev::EventDeviceLost, kCam1Id, 10s, mark);
  ASSERT_TRUE(lost) << events.Text();
  EXPECT_EQ(lost->thread, "GvCtrler");
  EXPECT_GT(MsBetween(cut, lost->at), 1000);
  ASSERT_TRUE(Eventually([&] { return transport->DisposedCount() == 1; }, 5s));
  EXPECT_FALSE(transport->HasUpload(kCam1Id));
  EXPECT_FALSE(transport->IsUploadPossible(kCam1Id));
  EXPECT_FALSE(transport->IsUploadKnown(kCam1Id));

  // The entry is clean: the next power-on is captured afresh.
  const size_t again = events.Size();
  ASSERT_TRUE(Ok(sim->Control({{"cmd", "power-on"}, {"device", "cam1"}})));
  ASSERT_TRUE(events.WaitFor(ev::EventUploadFound, kCam1Id, 10s, again)) << events.Text();
  EXPECT_TRUE(transport->HasUpload(kCam1Id));
  EXPECT_TRUE(transport->IsUploadPossible(kCam1Id));
  EXPECT_EQ(Mode("cam1"), "loader");
}

TEST_F(TransportSim, AHeldLoaderWhosePowerGoesStaysWithItsHolder) {
  Boot(1, {"--cameras", "1", "--skip-boot", "--boot-window", "2000"});
  Prepare();
  WaitFoundAndReachable(kCam1Id);
  CaptureOn();
  CaptureByPowerCycle("cam1", kCam1Id);
  pTqUpload* upload = nullptr;
  ASSERT_EQ(transport->InstantiateUpload(kCam1Id, upload, true), StatusOk);

  const size_t mark = events.Size();
  ASSERT_TRUE(Ok(sim->Control({{"cmd", "power-off"}, {"device", "cam1"}})));
  ASSERT_TRUE(events.WaitFor(ev::EventDeviceLost, kCam1Id, 10s, mark)) << events.Text();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(transport->DisposedCount(), 0u) << "the loader object still uses it";
  EXPECT_TRUE(transport->HasUpload(kCam1Id));
  EXPECT_FALSE(transport->IsUploadPossible(kCam1Id)) << "not present";
  uint32_t word = 0;
  EXPECT_EQ(upload->GetConfig(&word, 4), StatusArgument);
  uint32_t config[64];
  EXPECT_EQ(upload->GetConfig(config, sizeof config), StatusNoContact);

  // The device is not present, so nobody else gets a loader session or a
  // camera session for it; its holder drops the lost one as usual.
  pTqUpload* other = nullptr;
  EXPECT_EQ(transport->InstantiateUpload(kCam1Id, other, false), StatusNoContact);
  pTqSession* session = nullptr;
  EXPECT_EQ(transport->InstantiateSession(kCam1Id, session, false), StatusNotAvailable);
  EXPECT_EQ(upload->Close(), StatusOk);
  EXPECT_EQ(transport->DiscardUpload(kCam1Id), StatusOk);
}

TEST_F(TransportSim, UnprepareHandsLiveLoaderSessionsToTheCleanerAndReturns) {
  Boot(2, {"--cameras", "2", "--skip-boot", "--boot-window", "2000"});
  Prepare();
  WaitFoundAndReachable(kCam1Id);
  WaitFoundAndReachable(kCam2Id);
  CaptureOn();
  // cam1 captured (nobody holds it), cam2 opened by a loader object (held).
  CaptureByPowerCycle("cam1", kCam1Id);
  pTqUpload* held = nullptr;
  ASSERT_EQ(transport->InstantiateUpload(kCam2Id, held, true), StatusOk);
  ASSERT_EQ(held->Open(0), StatusOk);
  ASSERT_EQ(Mode("cam1"), "loader");
  ASSERT_EQ(Mode("cam2"), "loader");

  const auto start = Clock::now();
  EXPECT_EQ(transport->Unprepare(), StatusOk);
  EXPECT_LT(MsBetween(start, Clock::now()), 5000);
  EXPECT_EQ(transport->GetDiscoverer(), nullptr) << "stopped and deleted with its sockets";

  // The captured session was closed (action 33: the device restarts) and
  // deleted by the cleaner; the held one is still there and working.
  EXPECT_FALSE(transport->HasUpload(kCam1Id));
  EXPECT_EQ(LoaderCount(sim->State("cam1"), "LoaderActionClose"), 1);
  ASSERT_TRUE(sim->WaitForMode("cam1", "running", 10s));
  EXPECT_TRUE(transport->HasUpload(kCam2Id));
  EXPECT_FALSE(transport->IsUploadPossible(kCam2Id)) << "nothing is present after Unprepare";
  uint32_t config[64] = {};
  EXPECT_EQ(held->GetConfig(config, sizeof config), StatusOk);
  EXPECT_EQ(config[7], 43u);
  EXPECT_EQ(held->Close(), StatusOk);
  EXPECT_EQ(transport->DiscardUpload(kCam2Id), StatusOk);

  // Prepared again, the transport starts from scratch.
  const size_t mark = events.Size();
  ASSERT_EQ(transport->Prepare(true, false), StatusOk);
  WaitFoundAndReachable(kCam1Id, mark);
  EXPECT_FALSE(transport->HasCleaner());
  CaptureOn();
}

}  // namespace
