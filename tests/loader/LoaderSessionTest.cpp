// The loader session against simulated cameras across the virtual camera network: opened on
// request and captured from a boot announcement, kept alive, lost when the device's power
// goes, closed. What reached the device is read from the simulator's packet log and state.
// Timing bounds are generous: the machine is shared.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TqApi/gige/TqByteOrder.h"
#include "TqApi/gige/cTqGigEDiscoverer.h"
#include "TqApi/loader/TqLoaderCodes.h"
#include "TqApi/loader/cTqGigEUpload.h"
#include "tests/support/CamNet.h"
#include "tests/support/CamSim.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr uint32_t kCam1Id = 0x000001;
const uMacAddress kCam1Mac = uMacAddress::FromWords(0x0254, 0x51000001);
constexpr uint32_t kCam1Address = 0xA9FE0101;  // 169.254.1.1

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Polls `done` every 10 ms until it holds or `timeout` has passed.
bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// ---------------------------------------------------------------------------

// The discoverer's reports, and an optional hook that runs on its thread the
// way the transport's handler does.
class cDeviceEvents : public pTqGigEDiscovererObserver {
 public:
  void HandleDeviceChange(uint32_t event, uint32_t id, uint32_t argument) override {
    if (during) during(event, id, argument);
    std::lock_guard<std::mutex> hold(m);
    seen.push_back({event, id, argument});
    cv.notify_all();
  }
  bool WaitFor(uint32_t event, uint32_t id, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> hold(m);
    return cv.wait_for(hold, timeout, [&] {
      for (const auto& s : seen)
        if (s.event == event && s.id == id && (event != TqDeviceEvent::Reachability || s.argument))
          return true;
      return false;
    });
  }

  std::function<void(uint32_t, uint32_t, uint32_t)> during;

 private:
  struct uSeen {
    uint32_t event, id, argument;
  };
  std::mutex m;
  std::condition_variable cv;
  std::vector<uSeen> seen;
};

// Everything a session tells its two observers (the transport's part and the
// loader object's part), in order.
class cSessionReports : public pTqGigEUploadObserver, public pTqUploadObserver {
 public:
  struct uReport {
    char kind;  // 'P' plugged, 'U' unplugged (transport), 'E' upload event (loader object)
    const cTqGigEUpload* session;
    uint32_t event;
    Clock::time_point at;
  };

  void HandleUploadPlugged(cTqGigEUpload* session) override { Add({'P', session, 0, {}}); }
  void HandleUploadUnplugged(cTqGigEUpload* session) override { Add({'U', session, 0, {}}); }
  void HandleUploadEvent(uint32_t event) override { Add({'E', nullptr, event, {}}); }

  std::optional<uReport> WaitFor(char kind, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> hold(m);
    std::optional<uReport> found;
    cv.wait_for(hold, timeout, [&] {
      for (const auto& r : reports)
        if (r.kind == kind) {
          found = r;
          return true;
        }
      return false;
    });
    return found;
  }
  std::vector<uReport> Snapshot() {
    std::lock_guard<std::mutex> hold(m);
    return reports;
  }

 private:
  void Add(uReport r) {
    r.at = Clock::now();
    std::lock_guard<std::mutex> hold(m);
    reports.push_back(r);
    cv.notify_all();
  }
  std::mutex m;
  std::condition_variable cv;
  std::vector<uReport> reports;
};

// ---------------------------------------------------------------------------
// The simulator's packet log.

std::vector<json> ReadLog(const std::string& path) {
  std::vector<json> lines;
  std::ifstream in(path);
  std::string text;
  while (std::getline(in, text)) {
    // The simulator may be writing the last line right now.
    json line = json::parse(text, nullptr, false);
    if (!line.is_discarded()) lines.push_back(std::move(line));
  }
  return lines;
}

// Commands a device received from local UDP port `port` of the host.
std::vector<json> CommandsFrom(const std::vector<json>& log, uint16_t port) {
  const std::string suffix = ":" + std::to_string(port);
  std::vector<json> out;
  for (const json& l : log) {
    if (l.value("dir", "") != "in" || l.value("kind", "") != "command") continue;
    const std::string peer = l.value("peer", "");
    if (peer.size() > suffix.size() &&
        peer.compare(peer.size() - suffix.size(), suffix.size(), suffix) == 0)
      out.push_back(l);
  }
  return out;
}

bool IsAction(const json& l, uint32_t code) {
  return l.value("code", "") == "0x8801" && l["summary"].value("code", 0u) == code;
}
bool IsStatusQuery(const json& l, uint32_t code) {
  return l.value("code", "") == "0x8803" && l["summary"].value("code", 0u) == code;
}
bool IsRegisterRead(const json& l, const char* address) {
  return l.value("code", "") == "0x0080" && l["summary"]["addresses"] == json::array({address});
}

std::string Describe(const std::vector<json>& lines) {
  std::string t;
  for (const json& l : lines)
    t += l.value("name", l.value("code", "?")) + " " + l["summary"].dump() + " flags " +
         l.value("flags", "") + " @" + std::to_string(l.value("ms", 0.0)) + "\n";
  return t;
}

// Without the keep-alive's state queries, which may come at any moment.
std::vector<json> WithoutStateQueries(const std::vector<json>& commands) {
  std::vector<json> out;
  for (const json& l : commands)
    if (!IsStatusQuery(l, LoaderQueryState)) out.push_back(l);
  return out;
}

// The state queries among `commands` received in (from, to] sim milliseconds.
size_t StateQueriesBetween(const std::vector<json>& commands, double from, double to) {
  size_t n = 0;
  for (const json& l : commands) {
    const double ms = l.value("ms", 0.0);
    n += IsStatusQuery(l, LoaderQueryState) && ms > from && ms <= to;
  }
  return n;
}

// ---------------------------------------------------------------------------

class LoaderSession : public testing::Test {
 protected:
  void SetUp() override {
    if (auto why = CamNet::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  }
  void TearDown() override {
    // The session's controller may be reporting to `reports`: it goes first.
    session.reset();
    discoverer.reset();
    host.reset();
    sim.reset();
    net.reset();
  }

  // One simulated camera (cam1, 169.254.1.1) with `options`, the packet log
  // on, and this thread in the host namespace.
  void Boot(const std::vector<std::string>& options) {
    net = std::make_unique<CamNet>(1);
    sim = std::make_unique<CamSim>(*net, options);
    host = std::make_unique<CamNet::HostScope>(*net);
    logPath = sim->Directory() + "/packets.jsonl";
    const json r = sim->Control({{"cmd", "log"}, {"file", logPath}});
    ASSERT_TRUE(r.value("ok", false)) << r.dump();
  }
  void StartDiscoverer() {
    discoverer = std::make_unique<cTqGigEDiscoverer>(&devices, true, false);
    ASSERT_EQ(discoverer->status, StatusOk);
    ASSERT_EQ(discoverer->Start(), StatusOk);
  }
  // Found and answering pings; then unwatched, as the transport leaves a
  // device it has made a session for.
  void WaitReachable() {
    ASSERT_TRUE(devices.WaitFor(TqDeviceEvent::Found, kCam1Id, 5s));
    ASSERT_TRUE(devices.WaitFor(TqDeviceEvent::Reachability, kCam1Id, 5s));
    ASSERT_EQ(discoverer->SetWatch(kCam1Id, false, false), StatusOk);
  }
  // The session the transport makes when asked for one.
  void MakeOnRequest() {
    uSocketAddress destination;
    uMacAddress deviceMac, adapterMac;
    bool announceFlag = true;
    ASSERT_EQ(discoverer->GetDevice(kCam1Id, destination, deviceMac, adapterMac, announceFlag),
              StatusOk);
    ASSERT_EQ(destination.Address(), kCam1Address) << "a reachable device is addressed itself";
    ASSERT_EQ(destination.Port(), 3956);
    ASSERT_EQ(deviceMac, kCam1Mac);
    ASSERT_FALSE(announceFlag);
    session =
        std::make_unique<cTqGigEUpload>(destination, adapterMac, deviceMac, &reports, announceFlag);
    ASSERT_EQ(session->status, StatusOk);
    session->SetObserver(&reports);
    ASSERT_EQ(session->GetMode(), cTqGigEController::Mode::Loader);
    ASSERT_FALSE(session->IsCaptured());
    ASSERT_NE(session->GetLocalPort(), 0);
  }
  std::string Mode() { return sim->State("cam1")["mode"].get<std::string>(); }
  std::vector<json> FromSession() {
    return CommandsFrom(ReadLog(logPath), session->GetLocalPort());
  }

  std::unique_ptr<CamNet> net;
  std::unique_ptr<CamSim> sim;
  std::unique_ptr<CamNet::HostScope> host;
  std::string logPath;
  cDeviceEvents devices;
  cSessionReports reports;
  std::unique_ptr<cTqGigEDiscoverer> discoverer;
  std::unique_ptr<cTqGigEUpload> session;
};

// Counts the keep-alive in the two seconds after the open's action 32 reached
// the device; the session's period is 200 ms, so about 10.
void ExpectKeepAlive(const std::vector<json>& commands, const char* flags) {
  double opened = -1;
  for (const json& l : commands)
    if (IsAction(l, LoaderActionOpen)) opened = l.value("ms", 0.0);
  ASSERT_GE(opened, 0) << Describe(commands);
  const size_t n = StateQueriesBetween(commands, opened + 100, opened + 2100);
  EXPECT_GE(n, 5u) << Describe(commands);
  EXPECT_LE(n, 16u) << Describe(commands);
  for (const json& l : commands) {
    if (IsStatusQuery(l, LoaderQueryState)) {
      EXPECT_EQ(l.value("flags", ""), flags);
    }
  }
}

TEST_F(LoaderSession, OnRequestOpensARunningCameraIntoItsLoaderAndCloseRestartsIt) {
  Boot({"--cameras", "1", "--skip-boot"});
  StartDiscoverer();
  WaitReachable();
  MakeOnRequest();
  EXPECT_FALSE(session->IsOpen());

  ASSERT_EQ(session->Open(0), StatusOk);
  EXPECT_TRUE(session->IsOpen());
  EXPECT_TRUE(session->IsLinked());
  EXPECT_EQ(Mode(), "loader") << "action 32 took the camera into its boot loader";

  // Privilege first, then (not PrivilegeValue::Control) the heartbeat
  // time-out, then LoaderActionOpen.
  std::vector<json> c = WithoutStateQueries(FromSession());
  ASSERT_GE(c.size(), 3u) << Describe(c);
  EXPECT_TRUE(IsRegisterRead(c[0], "0x0A00")) << Describe(c);
  EXPECT_TRUE(IsRegisterRead(c[1], "0x0938")) << Describe(c);
  EXPECT_TRUE(IsAction(c[2], LoaderActionOpen)) << Describe(c);
  EXPECT_EQ(c[2].value("flags", ""), "0x01");
  EXPECT_EQ(c[2]["summary"].value("mac", ""), "02:54:51:00:00:01");

  // The session's primitives against the loader: the state word arrives as
  // sent (network order) and reads "finished".
  uint32_t word = 0;
  ASSERT_EQ(session->StatusRequest(LoaderQueryState, &word, LoaderStateWordSize), StatusOk);
  EXPECT_EQ(LoaderState(TqSwapNet32(word)), LoaderStateFinished);
  uint32_t macLow = 0;
  ASSERT_EQ(session->ReadRegister(0x000C, macLow), StatusOk);
  EXPECT_EQ(macLow, kCam1Mac.Low()) << "register values come back in host order";
  EXPECT_TRUE(session->IsAlive());

  std::this_thread::sleep_for(2500ms);
  ExpectKeepAlive(FromSession(), "0x01");
  EXPECT_EQ(Mode(), "loader") << "the keep-alive holds the loader in command mode";

  const uint32_t boots = sim->State("cam1")["bootCount"].get<uint32_t>();
  const auto closing = Clock::now();
  EXPECT_EQ(session->Close(), StatusOk);
  EXPECT_GE(MsSince(closing), 190) << "Close pauses so that action 33 leaves first";
  EXPECT_FALSE(session->IsOpen());

  ASSERT_TRUE(sim->WaitForMode("cam1", "running", 10s)) << "the device restarts its firmware";
  EXPECT_GT(sim->State("cam1")["bootCount"].get<uint32_t>(), boots);
  std::this_thread::sleep_for(500ms);
  c = FromSession();
  size_t closes = 0;
  for (const json& l : c) {
    if (!IsAction(l, LoaderActionClose)) continue;
    ++closes;
    EXPECT_EQ(l.value("flags", ""), "0x00") << "action 33 asks for no acknowledge";
  }
  EXPECT_EQ(closes, 1u) << Describe(c);
  // The device went off at action 33, so nothing after it was answered: a
  // closed session starts no new command, and what still reached the device
  // were retransmissions of the one keep-alive already under way.
  std::set<uint16_t> idsAfterClose;
  bool afterClose = false;
  for (const json& l : c) {
    if (afterClose) idsAfterClose.insert(l.value("id", 0));
    afterClose = afterClose || IsAction(l, LoaderActionClose);
  }
  EXPECT_LE(idsAfterClose.size(), 1u) << Describe(c);
}

// A captured session per kind of boot loader: one whose announcement lacks
// flag 0x10 wants its acknowledge requests flagged 0x80 (Mode::LoaderOwnAckFlag).
struct uLoaderKind {
  const char* name;
  bool legacy;
  cTqGigEController::Mode mode;
  const char* flags;
};

class CapturedSession : public LoaderSession, public testing::WithParamInterface<uLoaderKind> {};

INSTANTIATE_TEST_SUITE_P(
    Loaders, CapturedSession,
    testing::Values(uLoaderKind{"legacy", true, cTqGigEController::Mode::LoaderOwnAckFlag, "0x80"},
                    uLoaderKind{"modern", false, cTqGigEController::Mode::Loader, "0x01"}),
    [](const testing::TestParamInfo<uLoaderKind>& i) { return i.param.name; });

TEST_P(CapturedSession, OpensAtTheAnnouncementKeepsItAliveAndNoticesThePowerCut) {
  const uLoaderKind kind = GetParam();
  std::vector<std::string> options = {"--cameras", "1", "--skip-boot", "--boot-window", "3000"};
  if (kind.legacy) options.push_back("--legacy-loader");
  Boot(options);
  // What the transport does on the discoverer's thread: a captured session
  // for the announced device, opened at once. The hook's state outlives the
  // test body: the discoverer runs until TearDown.
  struct uCapture {
    std::promise<StatusCode> opened;
    std::atomic<bool> once{false};
    bool announceFlag = false;
  };
  auto capture = std::make_shared<uCapture>();
  devices.during = [this, capture](uint32_t event, uint32_t id, uint32_t) {
    if (event != TqDeviceEvent::Announced || id != kCam1Id || capture->once.exchange(true)) return;
    uSocketAddress destination;
    uMacAddress deviceMac, adapterMac;
    StatusCode r =
        discoverer->GetDevice(id, destination, deviceMac, adapterMac, capture->announceFlag);
    if (r == StatusOk) {
      session = std::make_unique<cTqGigEUpload>(deviceMac, &reports, capture->announceFlag);
      session->SetObserver(&reports);
      r = session->status;
      if (r == StatusOk) r = session->Open(0);
    }
    capture->opened.set_value(r);
  };
  StartDiscoverer();
  ASSERT_EQ(discoverer->SetCapture(true), StatusOk);
  ASSERT_TRUE(Eventually([&] { return discoverer->IsCapturing(); }, 5s));

  auto result = capture->opened.get_future();
  ASSERT_TRUE(sim->Control({{"cmd", "power-cycle"}, {"device", "cam1"}, {"offMs", 100}})["ok"]);
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready) << "no announcement was heard";
  ASSERT_EQ(result.get(), StatusOk) << Describe(ReadLog(logPath));
  ASSERT_EQ(capture->announceFlag, kind.legacy) << "the announcement lacked flag 0x10";
  EXPECT_EQ(session->GetMode(), kind.mode);
  EXPECT_TRUE(session->IsCaptured());
  EXPECT_TRUE(session->IsOpen());
  EXPECT_EQ(Mode(), "loader") << "captured in its boot window";

  // No register reads: the first thing the device heard from the session was
  // action 32.
  std::vector<json> c = WithoutStateQueries(FromSession());
  ASSERT_FALSE(c.empty());
  EXPECT_TRUE(IsAction(c[0], LoaderActionOpen)) << Describe(c);
  EXPECT_EQ(c[0].value("flags", ""), kind.flags);
  for (const json& l : c) EXPECT_NE(l.value("code", ""), "0x0080") << Describe(c);

  std::this_thread::sleep_for(2500ms);
  ExpectKeepAlive(FromSession(), kind.flags);
  EXPECT_TRUE(reports.Snapshot().empty()) << "nothing lost while the device answers";

  // The power goes: the next state query runs out of its 10 retries.
  const auto cut = Clock::now();
  ASSERT_TRUE(sim->Control({{"cmd", "power-off"}, {"device", "cam1"}})["ok"]);
  auto lost = reports.WaitFor('E', 10s);
  ASSERT_TRUE(lost) << "the loader object was never told";
  EXPECT_EQ(lost->event, TqUploadEvent::Lost);
  const double after = std::chrono::duration<double, std::milli>(lost->at - cut).count();
  EXPECT_GT(after, 1500) << "11 transmissions 200 ms apart come first";
  EXPECT_LT(after, 6000);
  const auto r = reports.Snapshot();
  ASSERT_EQ(r.size(), 2u) << "told once each";
  EXPECT_EQ(r[0].kind, 'U') << "the transport hears first";
  EXPECT_EQ(r[0].session, session.get());
  EXPECT_FALSE(session->IsLinked());
  EXPECT_TRUE(session->IsOpen()) << "lost, not closed";

  // From now on every request answers StatusNoContact without waiting for retries.
  const auto asking = Clock::now();
  EXPECT_FALSE(session->IsAlive());
  uint32_t word = 0;
  EXPECT_EQ(session->StatusRequest(LoaderQueryState, &word, LoaderStateWordSize), StatusNoContact);
  EXPECT_EQ(session->ActionRequest(LoaderActionOpen, nullptr, 0), StatusNoContact);
  EXPECT_EQ(session->ReadRegister(0x000C, word), StatusNoContact);
  EXPECT_EQ(session->WriteRegister(0x0A00, 0), StatusNoContact);
  EXPECT_LT(MsSince(asking), 1000);

  // Power back: the boot loader listens (and logs) again, but a lost session
  // closes without action 33.
  ASSERT_TRUE(sim->Control({{"cmd", "power-on"}, {"device", "cam1"}})["ok"]);
  ASSERT_TRUE(sim->WaitForMode("cam1", "boot-window", 5s));
  EXPECT_EQ(session->Close(), StatusOk);
  EXPECT_FALSE(session->IsOpen());
  std::this_thread::sleep_for(300ms);
  for (const json& l : FromSession()) EXPECT_FALSE(IsAction(l, LoaderActionClose));
}

// A host that holds control of the camera: the session reads privilege 2,
// skips the heartbeat register and is refused by the firmware.
TEST_F(LoaderSession, OnRequestOpenIsRefusedWhileAnotherHostControlsTheCamera) {
  Boot({"--cameras", "1", "--skip-boot"});
  StartDiscoverer();
  WaitReachable();

  // Another application takes control (privilege register 0x0A00 = 2).
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(3956);
  to.sin_addr.s_addr = htonl(kCam1Address);
  const uint8_t take[] = {0x42, 0x01, 0x00, 0x82, 0x00, 0x08, 0x00, 0x01,
                          0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x02};
  ASSERT_EQ(sendto(fd, take, sizeof take, 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
            ssize_t(sizeof take));
  pollfd p{fd, POLLIN, 0};
  uint8_t ack[64] = {};
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  ASSERT_GE(recv(fd, ack, sizeof ack, 0), 8);
  ASSERT_EQ(ack[0] | ack[1], 0) << "the other host holds control";

  MakeOnRequest();
  EXPECT_EQ(session->Open(0), StatusProtected) << "access denied, translated";
  close(fd);
  EXPECT_FALSE(session->IsOpen());
  EXPECT_FALSE(session->IsLinked());
  EXPECT_EQ(Mode(), "running");

  std::vector<json> c = WithoutStateQueries(FromSession());
  ASSERT_GE(c.size(), 2u) << Describe(c);
  EXPECT_TRUE(IsRegisterRead(c[0], "0x0A00")) << Describe(c);
  EXPECT_TRUE(IsAction(c[1], LoaderActionOpen)) << "no heartbeat read at privilege 2\n"
                                                << Describe(c);

  uint32_t value = 0;
  EXPECT_EQ(session->ReadRegister(0x000C, value), StatusNoContact) << "not linked";
  EXPECT_EQ(session->Close(), StatusOk);
  std::this_thread::sleep_for(300ms);
  for (const json& l : FromSession()) EXPECT_FALSE(IsAction(l, LoaderActionClose));
}

// Open with access flags: the loader is left in command mode at Close.
TEST_F(LoaderSession, CloseOfASessionOpenedWithAccessFlagsSendsNoAction33) {
  Boot({"--cameras", "1", "--skip-boot"});
  StartDiscoverer();
  WaitReachable();
  MakeOnRequest();
  ASSERT_EQ(session->Open(1), StatusOk);
  EXPECT_EQ(session->GetAccessFlags(), 1u);
  const uint16_t port = session->GetLocalPort();
  ASSERT_EQ(session->Close(), StatusOk);
  session.reset();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(Mode(), "loader");
  const std::vector<json> c = CommandsFrom(ReadLog(logPath), port);
  bool opened = false;
  for (const json& l : c) {
    opened = opened || IsAction(l, LoaderActionOpen);
    EXPECT_FALSE(IsAction(l, LoaderActionClose)) << Describe(c);
  }
  EXPECT_TRUE(opened) << Describe(c);
}

// A session nobody opened: its controller is disabled, so nothing leaves and
// every request ends at once with StatusNoContact.
TEST_F(LoaderSession, NeverOpenedSessionSendsNothing) {
  Boot({"--cameras", "1", "--skip-boot"});
  session = std::make_unique<cTqGigEUpload>(kCam1Mac, &reports, false);
  ASSERT_EQ(session->status, StatusOk);
  const auto asking = Clock::now();
  uint32_t word = 0;
  EXPECT_EQ(session->ActionRequest(LoaderActionOpen, nullptr, 0), StatusNoContact);
  EXPECT_EQ(session->StatusRequest(LoaderQueryState, &word, LoaderStateWordSize), StatusNoContact);
  EXPECT_EQ(session->ReadRegister(0x000C, word), StatusNoContact);
  EXPECT_FALSE(session->IsAlive());
  EXPECT_EQ(session->Close(), StatusOk);
  EXPECT_LT(MsSince(asking), 1000) << "no retries were waited for";
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(FromSession().empty()) << Describe(FromSession());
  EXPECT_TRUE(reports.Snapshot().empty()) << "a disabled controller loses no link";
  EXPECT_EQ(Mode(), "running");
}

}  // namespace

namespace {

// Two threads asking one open loader session at the same time: every request
// waits on the session's one event, so each must wait its turn and get its own
// answer (the loader object and a scan of the registry may well do this).
TEST_F(LoaderSession, ConcurrentRequestersEachGetTheirOwnAnswer) {
  Boot({"--cameras", "1", "--skip-boot"});
  StartDiscoverer();
  WaitReachable();
  MakeOnRequest();
  ASSERT_EQ(session->Open(0), StatusOk);

  std::atomic<int> failures{0};
  auto ask = [&](bool registers) {
    CamNet::HostScope inHost(*net);
    for (int i = 0; i < 40; ++i) {
      if (registers) {
        uint32_t macLow = 0;
        if (session->ReadRegister(0x000C, macLow) != StatusOk || macLow != kCam1Mac.Low())
          ++failures;
      } else {
        uint32_t word = 0;
        if (session->StatusRequest(LoaderQueryState, &word, LoaderStateWordSize) != StatusOk ||
            LoaderState(TqSwapNet32(word)) != LoaderStateFinished)
          ++failures;
      }
    }
  };
  std::thread a(ask, true), b(ask, false);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(session->IsLinked());
  EXPECT_EQ(session->Close(), StatusOk);
}

}  // namespace

namespace {

// A loader that never stops being busy: the erase and restore-point polls
// give up after the busy limit with StatusTimeout (a load failure to the
// wizard) instead of waiting for ever, and the session closes at once after.
struct uBusyOperation {
  const char* name;
  StatusCode (*run)(cTqGigEUpload& session);
};
void PrintTo(const uBusyOperation& operation, std::ostream* out) {
  *out << operation.name;
}

class BusyLoader : public LoaderSession, public testing::WithParamInterface<uBusyOperation> {
 protected:
  void TearDown() override {
    cTqGigEUpload::SetBusyLimit(LoaderBusyLimit);
    LoaderSession::TearDown();
  }
};

INSTANTIATE_TEST_SUITE_P(
    Polls, BusyLoader,
    testing::Values(uBusyOperation{"Erase", [](cTqGigEUpload& s) { return s.EraseUc(1); }},
                    uBusyOperation{"CreateRestorePoint",
                                   [](cTqGigEUpload& s) {
                                     uint32_t state = 7, detail = 7;
                                     return s.CreateRestorePoint(&state, &detail);
                                   }},
                    uBusyOperation{"RestorePoint",
                                   [](cTqGigEUpload& s) {
                                     uint32_t state = 7, detail = 7;
                                     return s.RestorePoint(&state, &detail);
                                   }}),
    [](const testing::TestParamInfo<uBusyOperation>& info) {
      return std::string(info.param.name);
    });

TEST_P(BusyLoader, GivesUpAfterTheBusyLimitAndTheSessionStillCloses) {
  // Ten minutes of erase per block and of restore-point work.
  const std::string devices = testing::TempDir() + "busy-loader-devices.json";
  {
    std::ofstream file(devices);
    file << R"([{"eraseBlockMs": 600000, "restoreMs": 600000}])";
  }
  Boot({"--devices", devices, "--skip-boot"});
  StartDiscoverer();
  WaitReachable();
  MakeOnRequest();
  ASSERT_EQ(session->Open(0), StatusOk);
  ASSERT_GE(LoaderBusyLimit, 60000u) << "far above any real erase";
  cTqGigEUpload::SetBusyLimit(1500);

  const auto start = Clock::now();
  auto operation = std::async(std::launch::async, [&] {
    CamNet::HostScope inHost(*net);
    return GetParam().run(*session);
  });
  if (operation.wait_for(30s) != std::future_status::ready) {
    ADD_FAILURE() << GetParam().name << " still waits for the busy loader after 30 s";
    // Frees the stuck poll: a device without power answers nothing.
    sim->Control({{"cmd", "power-off"}, {"device", "cam1"}});
  }
  const StatusCode result = operation.get();
  const double waited = MsSince(start);
  EXPECT_EQ(result, StatusTimeout) << StatusCodeName(result);
  EXPECT_GE(waited, 1400) << "the limit is waited for";
  EXPECT_TRUE(sim->State("cam1")["loader"]["busy"].get<bool>()) << "the loader was still busy";
  const auto closing = Clock::now();
  EXPECT_EQ(session->Close(), StatusOk);
  EXPECT_LT(MsSince(closing), 5000);
}

}  // namespace
