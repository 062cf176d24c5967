// The control session, its event listener and the event notifier against
// tarnwick-camsim across the virtual camera network: taking and keeping the
// control privilege, another host in control, the link lost when the device
// is unplugged, register, memory and IP configuration access, events and the
// pinhole. What reached the device is read from the simulator's state and
// packet log.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "TqApi/gige/TqNet.h"
#include "TqApi/gige/cTqEventNotifier.h"
#include "TqApi/gige/cTqGigESession.h"
#include "session/SessionRecorder.h"
#include "tests/support/CamNet.h"
#include "tests/support/CamSim.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr uint32_t cam1Address = 0xA9FE0101;  // 169.254.1.1
constexpr uint32_t hostAddress = 0xA9FE0001;  // 169.254.0.1
const uMacAddress cam1Mac = uMacAddress::FromWords(0x0254, 0x51000001);

std::string Hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

std::string HostPeer(uint16_t port) {
  return std::string(CamNet::kHostAddress) + ":" + std::to_string(port);
}

// A plain UDP socket of the test on the camera side of the network (at the
// camera's address), standing in for a camera that sends events of its own
// making. The listener's port answers through the host's adapter, so its
// peer must be across the link.
class TestSocket {
 public:
  TestSocket(const std::string& cameraNamespace, uint32_t address) {
    std::thread maker([&] {
      const int ns = open(("/run/netns/" + cameraNamespace).c_str(), O_RDONLY | O_CLOEXEC);
      if (ns < 0) return;
      if (setns(ns, CLONE_NEWNET) == 0) fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      close(ns);
    });
    maker.join();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      throw std::runtime_error("test socket");
  }
  ~TestSocket() { close(fd_); }
  void Send(const std::vector<uint8_t>& bytes, uint32_t address, uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(address);
    ASSERT_EQ(
        sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
        ssize_t(bytes.size()));
  }
  std::optional<std::vector<uint8_t>> Receive(std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, int(timeout.count())) <= 0) return std::nullopt;
    uint8_t buffer[1024];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0) return std::nullopt;
    return std::vector<uint8_t>(buffer, buffer + n);
  }

 private:
  int fd_ = -1;
};

// An EVENT_CMD or EVENTDATA_CMD as a camera sends it.
std::vector<uint8_t> EventCommand(uint16_t code, uint8_t flags, uint16_t requestId, uint16_t length,
                                  size_t events, uint16_t firstId) {
  std::vector<uint8_t> d(8 + length, 0);
  d[0] = 0x42;
  d[1] = flags;
  d[2] = uint8_t(code >> 8);
  d[3] = uint8_t(code);
  d[4] = uint8_t(length >> 8);
  d[5] = uint8_t(length);
  d[6] = uint8_t(requestId >> 8);
  d[7] = uint8_t(requestId);
  for (size_t i = 0; i < events && 8 + 16 * (i + 1) <= d.size(); ++i) {
    uint8_t* e = &d[8 + 16 * i];
    const uint16_t id = uint16_t(firstId + i);
    e[2] = uint8_t(id >> 8);
    e[3] = uint8_t(id);
    e[7] = uint8_t(i);       // block id
    e[11] = 0x01;            // timestamp upper word 1
    e[15] = uint8_t(i + 1);  // timestamp lower word i + 1
  }
  return d;
}

class SessionSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = CamNet::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    StartSim({});
  }
  void StartSim(const std::vector<std::string>& extra) {
    sessions.clear();
    scope.reset();
    sim.reset();
    if (!net) net = std::make_unique<CamNet>(1);
    std::vector<std::string> arguments = {"--cameras", "1", "--skip-boot"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    sim = std::make_unique<CamSim>(*net, arguments);
    ASSERT_TRUE(sim->WaitForMode("cam1", "running", 5000ms));
    logPath = sim->Directory() + "/packets.jsonl";
    ASSERT_EQ(sim->Control({{"cmd", "log"}, {"file", logPath}})["ok"], true);
    // The library's threads and sockets live in the host side of the network.
    scope = std::make_unique<CamNet::HostScope>(*net);
    ASSERT_TRUE(AdapterForDestination(cam1Address, adapter));
  }
  void TearDown() override {
    for (auto& s : sessions)
      if (s->IsOpen()) s->Close();
    sessions.clear();
    scope.reset();
    sim.reset();
    net.reset();
  }

  cTqGigESession* MakeSession() {
    auto s = std::make_unique<cTqGigESession>(uSocketAddress::Make(3956, cam1Address), cam1Mac,
                                              adapter, &recorder);
    EXPECT_EQ(s->status, StatusOk);
    s->SetObserver(&recorder);
    sessions.push_back(std::move(s));
    return sessions.back().get();
  }

  json Cam1() { return sim->State("cam1"); }

  std::vector<json> Log() {
    std::vector<json> lines;
    std::ifstream in(logPath);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) lines.push_back(json::parse(line, nullptr, false));
    }
    return lines;
  }
  // Commands that reached cam1 from `peer`, with the given name.
  std::vector<json> Received(const std::string& name, const std::string& peer) {
    std::vector<json> out;
    for (const json& l : Log()) {
      if (l.is_object() && l.value("dir", "") == "in" && l.value("kind", "") == "command" &&
          l.value("name", "") == name && l.value("peer", "") == peer && !l.contains("note"))
        out.push_back(l);
    }
    return out;
  }
  bool Wrote(const std::string& peer, uint32_t address, uint32_t value) {
    for (const json& l : Received("WRITEREG_CMD", peer))
      for (const json& w : l["summary"]["writes"])
        if (w[0] == Hex(address, 4) && w[1] == Hex(value, 8)) return true;
    return false;
  }

  std::unique_ptr<CamNet> net;
  std::unique_ptr<CamSim> sim;
  std::unique_ptr<CamNet::HostScope> scope;
  std::string logPath;
  uMacAddress adapter;
  SessionRecorder recorder;
  std::vector<std::unique_ptr<cTqGigESession>> sessions;
};

TEST_F(SessionSimTest, ControlSessionTakesThePrivilegeAndKeepsItWithHeartbeats) {
  cTqGigESession* session = MakeSession();
  ASSERT_EQ(session->Open(pTqSession::OpenControl), StatusOk);
  const std::string me = HostPeer(session->GetLocalPort());
  json state = Cam1();
  EXPECT_EQ(state["privilege"]["value"], 2);
  EXPECT_EQ(state["privilege"]["holder"], me);
  // The camera asked for 3000 ms and was given 6000.
  EXPECT_EQ(state["privilege"]["heartbeatTimeoutMs"], 6000);
  EXPECT_TRUE(Wrote(me, 0x0A00, 2));
  EXPECT_TRUE(Wrote(me, 0x0938, 6000));
  EXPECT_EQ(session->GetHeartbeatTimeout(), 6000u);
  EXPECT_EQ(session->GetHeartbeatPeriod(), 3100u);

  // Heartbeats: reads of the privilege register alone, about 3.1 s apart.
  // The first such read is the opening's own check of the privilege.
  const auto beats = [&] {
    std::vector<double> at;
    for (const json& l : Received("READREG_CMD", me))
      if (l["summary"]["addresses"] == json::array({"0x0A00"})) at.push_back(l["ms"]);
    if (!at.empty()) at.erase(at.begin());
    return at;
  };
  // Four heartbeats span three periods, well past the camera's time-out.
  ASSERT_TRUE(Eventually([&] { return beats().size() >= 4; }, 40s));
  state = Cam1();
  EXPECT_EQ(state["privilege"]["holder"], me);
  EXPECT_EQ(recorder.lost.load(), 0);
  // A busy machine may delay one beat and hurry the next; their mean period
  // is the session's, and together they outlast the camera's time-out.
  const std::vector<double> at = beats();
  const double span = at.back() - at.front();
  const double meanPeriod = span / double(at.size() - 1);
  EXPECT_GT(meanPeriod, 2500.0);
  EXPECT_LT(meanPeriod, 4500.0);
  EXPECT_GT(span, 6000.0);

  ASSERT_EQ(session->Close(), StatusOk);
  EXPECT_TRUE(Wrote(me, 0x0A00, 0));
  EXPECT_TRUE(Cam1()["privilege"]["holder"].is_null());
}

TEST_F(SessionSimTest, AnotherHostInControlRefusesControlButAllowsTheOtherModes) {
  cTqGigESession* owner = MakeSession();
  cTqGigESession* other = MakeSession();
  cTqGigESession* plain = MakeSession();
  ASSERT_EQ(owner->Open(pTqSession::OpenControl), StatusOk);
  const std::string otherPeer = HostPeer(other->GetLocalPort());

  EXPECT_EQ(other->Open(pTqSession::OpenControl), StatusInUse);
  EXPECT_FALSE(other->IsOpen());
  EXPECT_TRUE(Received("WRITEREG_CMD", otherPeer).empty()) << "it never tried to take control";
  EXPECT_EQ(Cam1()["privilege"]["holder"], HostPeer(owner->GetLocalPort()));

  ASSERT_EQ(other->Open(pTqSession::OpenMonitor), StatusOk);
  uint32_t value = 0;
  EXPECT_EQ(other->ReadRegister(0x0934, value), StatusOk);
  EXPECT_EQ(value, 0xC0000009u);  // user name, serial number, events, concatenation
  // Only the controlling host may write (GvcpStatus::ACCESS_DENIED).
  EXPECT_EQ(other->WriteRegister(0x13000, 1), StatusProtected);

  ASSERT_EQ(plain->Open(pTqSession::OpenNoAccess), StatusOk);
  EXPECT_TRUE(plain->IsOpen());

  // The monitor watches the privilege it found: when the owner gives control
  // back, the monitor's link ends, and only its own.
  ASSERT_EQ(owner->Close(), StatusOk);
  EXPECT_TRUE(Eventually([&] { return recorder.lost.load() >= 1; }, 8s));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(recorder.lost.load(), 1);
  EXPECT_FALSE(other->IsAlive());
  EXPECT_TRUE(plain->IsAlive());
  EXPECT_TRUE(owner->IsAlive());
}

TEST_F(SessionSimTest, UnpluggedDeviceEndsTheLinkOnce) {
  cTqGigESession* session = MakeSession();
  ASSERT_EQ(session->Open(pTqSession::OpenControl), StatusOk);
  ASSERT_EQ(sim->Control({{"cmd", "unplug"}, {"device", "cam1"}})["ok"], true);

  // A request under way when the device vanished is released with
  // StatusNoContact once
  // the retries are spent (or the heartbeat found out first).
  const auto start = Clock::now();
  uint32_t value = 0;
  EXPECT_EQ(session->ReadRegister(0x0934, value), StatusNoContact);
  EXPECT_LT(Clock::now() - start, 6s);
  EXPECT_TRUE(Eventually([&] { return recorder.lost.load() == 1; }, 8s));
  EXPECT_EQ(recorder.unplugged.load(), 1);

  // Whoever asks afterwards is answered at once, and the device is told nothing.
  const auto again = Clock::now();
  uint8_t buffer[16];
  EXPECT_EQ(session->ReadRegister(0x0934, value), StatusNoContact);
  EXPECT_EQ(session->WriteRegister(0x13000, 5), StatusNoContact);
  EXPECT_EQ(session->ReadMemory(0x13000, buffer, sizeof buffer), StatusNoContact);
  EXPECT_LT(Clock::now() - again, 500ms);
  EXPECT_FALSE(session->IsAlive());

  // Plugged again, the old session stays down: told once, and only once.
  ASSERT_EQ(sim->Control({{"cmd", "plug"}, {"device", "cam1"}})["ok"], true);
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(recorder.lost.load(), 1);
  EXPECT_EQ(recorder.unplugged.load(), 1);
  EXPECT_EQ(recorder.back.load(), 0);
  // Closing a session whose link is gone writes nothing.
  const auto writesBefore = Received("WRITEREG_CMD", HostPeer(session->GetLocalPort())).size();
  EXPECT_EQ(session->Close(), StatusOk);
  EXPECT_EQ(Received("WRITEREG_CMD", HostPeer(session->GetLocalPort())).size(), writesBefore);
}

TEST_F(SessionSimTest, RegistersAndMemory) {
  cTqGigESession* session = MakeSession();
  ASSERT_EQ(session->Open(pTqSession::OpenControl), StatusOk);
  EXPECT_EQ(session->GetStreamPacketSize(), 1500u);
  EXPECT_NE(session->GetInterfaceIndex(), 0u);

  uint32_t value = 0;
  ASSERT_EQ(session->WriteRegister(0x13004, 0x12345678), StatusOk);
  ASSERT_EQ(session->ReadRegister(0x13004, value), StatusOk);
  EXPECT_EQ(value, 0x12345678u);
  // An address the camera does not have (GvcpStatus::INVALID_ADDRESS).
  EXPECT_EQ(session->ReadRegister(0x7FFF0, value), StatusInternal);
  // A read-only register (GvcpStatus::WRITE_PROTECT).
  EXPECT_EQ(session->WriteRegister(0x0934, 0), StatusProtected);

  uint8_t out[64], in[64] = {};
  for (size_t i = 0; i < sizeof out; ++i) out[i] = uint8_t(0xA0 + i);
  ASSERT_EQ(session->WriteMemory(0x13000, out, sizeof out), StatusOk);
  ASSERT_EQ(session->ReadMemory(0x13000, in, sizeof in), StatusOk);
  EXPECT_EQ(std::memcmp(in, out, sizeof in), 0);
  // The first URL names the camera's own description.
  // Word access only on the camera: 128 bytes, the last of them zero.
  char url[129] = {};
  ASSERT_EQ(session->ReadMemory(0x0200, url, 128), StatusOk);
  EXPECT_EQ(std::string(url).rfind("Local:tarnwick-sim.xml;", 0), 0u) << url;
  // Read-back through the simulator's log: one WRITEMEM of 64 bytes.
  const auto writes = Received("WRITEMEM_CMD", HostPeer(session->GetLocalPort()));
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0]["summary"]["bytes"], 64);
}

TEST_F(SessionSimTest, IpConfigurationReadAndWritten) {
  cTqGigESession* session = MakeSession();
  ASSERT_EQ(session->Open(pTqSession::OpenControl), StatusOk);
  tTqIpConfig ip{};
  ASSERT_EQ(session->ReadIPC(ip), StatusOk);
  EXPECT_EQ(ntohl(ip.currentAddress), cam1Address);
  EXPECT_EQ(ntohl(ip.currentSubnet), 0xFFFF0000u);

  struct Case {
    uint32_t mode, bits, readBack;
  };
  // The camera keeps link-local on whatever it is given.
  for (const Case c : {Case{2, 6, 2}, Case{1, 1, 1}, Case{4, 4, 4}}) {
    SCOPED_TRACE(c.mode);
    tTqIpConfig set = ip;
    set.configMode = c.mode;
    // Persistent: the camera moves to the persistent address, so keep it.
    set.persistentAddress = ip.currentAddress;
    set.persistentSubnet = ip.currentSubnet;
    ASSERT_EQ(session->WriteIPC(set), StatusOk);
    const auto sent = Received("IPCONFIG_SET_CMD", HostPeer(session->GetLocalPort()));
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back()["summary"]["modeBits"], c.bits);
    tTqIpConfig back{};
    ASSERT_EQ(session->ReadIPC(back), StatusOk);
    EXPECT_EQ(back.configMode, c.readBack);
    EXPECT_EQ(ntohl(back.currentAddress), cam1Address);
  }
}

TEST_F(SessionSimTest, CameraEventsReachTheEventNotifier) {
  NotifierRecorder delivered;
  cTqEventNotifier notifier(nullptr, &delivered);
  ASSERT_EQ(notifier.status, StatusOk);
  delivered.notifierThread = &notifier;
  ASSERT_EQ(notifier.Start(), StatusOk);
  ASSERT_EQ(notifier.WaitStarted(2000), StatusOk);
  recorder.notifier = &notifier;

  cTqGigESession* session = MakeSession();
  ASSERT_EQ(session->Open(pTqSession::OpenControl), StatusOk);
  const uint16_t eventPort = session->GetEventPort();
  ASSERT_NE(eventPort, 0);
  // The camera's message channel points at the listener.
  uint32_t port = 0, address = 0;
  ASSERT_EQ(session->ReadRegister(0x0B00, port), StatusOk);
  ASSERT_EQ(session->ReadRegister(0x0B10, address), StatusOk);
  EXPECT_EQ(port, eventPort);
  EXPECT_EQ(address, hostAddress);

  for (uint16_t id : {0x9001, 0x9002, 0x9003}) {
    ASSERT_EQ(sim->Control({{"cmd", "event"}, {"device", "cam1"}, {"eventId", id}})["ok"], true);
  }
  ASSERT_TRUE(delivered.WaitFor(3, 5s));
  {
    std::lock_guard<std::mutex> hold(delivered.lock);
    for (size_t i = 0; i < 3; ++i) {
      const auto& batch = delivered.batches[i];
      EXPECT_EQ(batch.uniqueId, 0x000001u);
      EXPECT_TRUE(batch.onNotifierThread);
      ASSERT_EQ(batch.records.size(), 1u);
      EXPECT_EQ(batch.records[0].eventId, 0x9001u + i);
      for (uint8_t b : batch.records[0].reserved) EXPECT_EQ(b, 0);
    }
    // Device time since boot in microseconds: later events, later stamps.
    const auto stamp = [&](size_t i) {
      const auto& r = delivered.batches[i].records[0];
      return uint64_t(r.timestampHigh) << 32 | r.timestampLow;
    };
    EXPECT_GT(stamp(0), 0u);
    EXPECT_LE(stamp(0), stamp(1));
    EXPECT_LE(stamp(1), stamp(2));
  }
  // Every event was acknowledged, so the camera sent each once.
  EXPECT_TRUE(Eventually([&] { return Cam1()["counters"]["eventAcks"] == 3; }, 3s));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(delivered.Count(), 3u);

  // A camera filling the largest datagram (548 bytes): 33 events and part of
  // a 34th. The 33 are taken, and the packet is acknowledged with its own
  // request id.
  TestSocket camera(net->CamsNamespace(), cam1Address);
  camera.Send(EventCommand(0x00C0, 0x01, 0x1234, 540, 34, 0x100), hostAddress, eventPort);
  auto ack = camera.Receive(2000ms);
  ASSERT_TRUE(ack.has_value());
  const std::vector<uint8_t> expectedAck = {0x00, 0x00, 0x00, 0xC1, 0x00, 0x00, 0x12, 0x34};
  EXPECT_EQ(*ack, expectedAck);
  ASSERT_TRUE(delivered.WaitFor(4, 5s));
  {
    std::lock_guard<std::mutex> hold(delivered.lock);
    const auto& records = delivered.batches[3].records;
    ASSERT_EQ(records.size(), 33u);
    for (uint32_t i = 0; i < 33; ++i) {
      EXPECT_EQ(records[i].eventId, 0x100u + i);
      EXPECT_EQ(records[i].blockId, i);
      EXPECT_EQ(records[i].timestampHigh, 1u);
      EXPECT_EQ(records[i].timestampLow, i + 1);
    }
  }

  // Event data is acknowledged but not passed on; no acknowledge unless asked
  // for; what is not an event command is ignored.
  camera.Send(EventCommand(0x00C2, 0x01, 0x0777, 24, 0, 0), hostAddress, eventPort);
  ack = camera.Receive(2000ms);
  ASSERT_TRUE(ack.has_value());
  const std::vector<uint8_t> dataAck = {0x00, 0x00, 0x00, 0xC3, 0x00, 0x00, 0x07, 0x77};
  EXPECT_EQ(*ack, dataAck);
  camera.Send(EventCommand(0x00C0, 0x00, 0x0778, 16, 1, 0x200), hostAddress, eventPort);
  EXPECT_FALSE(camera.Receive(300ms).has_value());
  ASSERT_TRUE(delivered.WaitFor(5, 5s));
  // Larger than any datagram of the protocol (40 events), length beyond the
  // datagram, wrong key, too short: dropped.
  camera.Send(EventCommand(0x00C0, 0x01, 0x077B, 40 * 16, 40, 0x500), hostAddress, eventPort);
  auto lying = EventCommand(0x00C0, 0x01, 0x0779, 32, 2, 0x300);
  lying.resize(8 + 16);
  camera.Send(lying, hostAddress, eventPort);
  auto wrongKey = EventCommand(0x00C0, 0x01, 0x077A, 16, 1, 0x400);
  wrongKey[0] = 0x43;
  camera.Send(wrongKey, hostAddress, eventPort);
  camera.Send({0x42, 0x01, 0x00}, hostAddress, eventPort);
  EXPECT_FALSE(camera.Receive(500ms).has_value());
  EXPECT_EQ(delivered.Count(), 5u);

  session->Close();
  sessions.clear();
  notifier.Stop();
  notifier.WaitFor(0);
}

TEST_F(SessionSimTest, PinholeAtOpeningAndEveryThirtySeconds) {
  cTqGigESession* session = MakeSession();
  const auto opened = Clock::now();
  ASSERT_EQ(session->Open(pTqSession::OpenControl), StatusOk);
  const std::string listener = HostPeer(session->GetEventPort());
  ASSERT_EQ(Received("PINHOLE_CMD", listener).size(), 1u);
  const double first = Received("PINHOLE_CMD", listener)[0]["ms"];
  // The second follows after the period.
  ASSERT_TRUE(Eventually([&] { return Received("PINHOLE_CMD", listener).size() >= 2; }, 40s));
  EXPECT_GT(Clock::now() - opened, 28s);
  const auto pinholes = Received("PINHOLE_CMD", listener);
  const double gap = double(pinholes[1]["ms"]) - first;
  EXPECT_GT(gap, 28000.0);
  EXPECT_LT(gap, 36000.0);
  for (const json& p : pinholes) {
    EXPECT_EQ(p["flags"], "0x00");
    EXPECT_EQ(p["length"], 0);
    EXPECT_EQ(p["id"], 1) << "never request id 0, though nobody answers a pinhole";
  }
  // Closing does not stop the listener: it lives with the session, and a
  // second opening aims the camera at the same port.
  const uint16_t port = session->GetEventPort();
  ASSERT_EQ(session->Close(), StatusOk);
  EXPECT_EQ(session->GetEventPort(), port);
  ASSERT_EQ(session->Open(pTqSession::OpenControl), StatusOk);
  EXPECT_EQ(session->GetEventPort(), port);
  uint32_t registered = 0;
  ASSERT_EQ(session->ReadRegister(0x0B00, registered), StatusOk);
  EXPECT_EQ(registered, port);
}

}  // namespace
