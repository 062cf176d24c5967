// The discoverer against tarnwick-camsim across the virtual camera network:
// a running camera is found, aged out when its cable is pulled and found
// again, its address and name changes reported, its reachability followed
// by pings, found by seek, moved by an IP setting by MAC, and its boot
// loader heard while capture is on. Timing bounds are generous.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>

#include "DiscoveryNet.h"
#include "TqApi/gige/cTqGigEDiscoverer.h"
#include "tests/support/CamNet.h"
#include "tests/support/CamSim.h"

namespace {

using namespace disc;
using nlohmann::json;

// Expected to equal the adapter that GetDevice reports for the camera; FromWords takes the upper
// 16 and lower 32 bits, so this is 02:7e:00:00:00:01.
const uMacAddress kHostMac = uMacAddress::FromWords(0x027e, 0x00000001);
const uint32_t kCam1 = Ip("169.254.1.1");
// The discoverer's id for cam1: the low 24 bits of its MAC lower word, 0x51000001 & 0xFFFFFF =
// 0x000001.
const uint32_t kCam1Id = 0x000001;

// Event arguments, GetAddr and ForceAddress use network order, while uDiscoveryData fields compare
// directly against host-order values such as kCam1.
uint32_t Net(uint32_t hostOrder) {
  return htonl(hostOrder);
}

// A second control client on the host side: takes the camera's control
// channel and writes its registers, as another application would.
class cOtherHost {
 public:
  cOtherHost() {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // A zeroed address means port 0 and any interface, so the kernel picks an ephemeral port and
    // the acknowledges come back to this socket.
    bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
  }
  ~cOtherHost() { close(fd); }

  // One command with acknowledge, retried; the acknowledge's status, or -1.
  int Command(uint32_t to, uint16_t code, const tBytes& payload) {
    // The id advances once per command, not per attempt, so every retry shares one id and a late
    // acknowledge of an earlier attempt still matches.
    ++requestId;
    // An 8-byte big-endian header: two fixed bytes, the command code at offset 2, the payload
    // length at 4 and the request id at 6.
    tBytes packet(8, 0);
    packet[0] = 0x42;
    packet[1] = 0x01;
    Put16(packet, 2, code);
    Put16(packet, 4, static_cast<uint16_t>(payload.size()));
    Put16(packet, 6, requestId);
    packet.insert(packet.end(), payload.begin(), payload.end());
    sockaddr_in dest{};
    dest.sin_family = AF_INET;
    dest.sin_port = htons(3956);
    dest.sin_addr.s_addr = htonl(to);
    // Five attempts of 300 ms each, polled in 50 ms slices, so a silent camera costs about 1.5 s
    // before -1 is returned.
    for (int attempt = 0; attempt < 5; ++attempt) {
      sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&dest), sizeof dest);
      const auto until = Clock::now() + 300ms;
      while (Clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        tBytes answer(600);
        const ssize_t n = recv(fd, answer.data(), answer.size(), 0);
        // Datagrams shorter than 8 bytes or carrying another id are skipped; the status is read
        // from the first two bytes of the acknowledge.
        if (n >= 8 && Get16(answer, 6) == requestId) return Get16(answer, 0);
      }
    }
    // A status is 16 bits, so it lies in 0..65535 and -1 can only mean that no matching
    // acknowledge came.
    return -1;
  }
  // The payload is the register address followed by the value, each 4 bytes big-endian.
  int WriteReg(uint32_t to, uint32_t address, uint32_t value) {
    tBytes p(8, 0);
    Put32(p, 0, address);
    Put32(p, 4, value);
    return Command(to, 0x0082, p);
  }
  // The text is cut or zero-padded to size bytes after the 4-byte address; for "line-3" with size
  // 16 the payload is 20 bytes, ending in ten zeros.
  int WriteMem(uint32_t to, uint32_t address, const std::string& text, size_t size) {
    tBytes p(4 + size, 0);
    Put32(p, 0, address);
    std::memcpy(&p[4], text.data(), std::min(text.size(), size));
    return Command(to, 0x0086, p);
  }
  // Only the acknowledge status is returned, not the register value; the tests use it as the other
  // host's heartbeat and ignore its result.
  int ReadReg(uint32_t to, uint32_t address) {
    tBytes p(4, 0);
    Put32(p, 0, address);
    return Command(to, 0x0080, p);
  }

 private:
  int fd = -1;
  uint16_t requestId = 0;
};

class DiscoverySim : public testing::Test {
 protected:
  void SetUp() override {
    // CamNet::Unavailable returns a non-empty reason when the virtual network cannot be built, and
    // the test is then skipped rather than failed.
    if (const std::string why = CamNet::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    net = std::make_unique<CamNet>(1);
  }
  void TearDown() override {
    // The discoverer is reset first because it holds a pointer to recorder and may still report
    // events; the simulator is reset before the network it runs on.
    discoverer.reset();
    inHost.reset();
    sim.reset();
    net.reset();
  }

  void StartSim(const std::vector<std::string>& options) {
    sim = std::make_unique<CamSim>(*net, options);
  }
  void Start(bool periodic = true) {
    // The host scope is made once and kept, so the capture test can restart the discoverer without
    // leaving and re-entering the host side.
    if (!inHost) inHost = std::make_unique<CamNet::HostScope>(*net);
    // With periodic false no discovery rounds are sent, which is what the seek test relies on;
    // status must be 0 before Start is called.
    discoverer = std::make_unique<cTqGigEDiscoverer>(&recorder, periodic, false);
    ASSERT_EQ(discoverer->status, 0u);
    // Timing starts before Start, so the discovery bounds include the discoverer's own start-up.
    started = Clock::now();
    ASSERT_EQ(discoverer->Start(), 0u);
  }
  // Reachability carries the camera's address, or 0 when it cannot be reached, so a non-zero
  // argument means the camera is found and reachable; both waits scan from the first recorded
  // event.
  void WaitFoundAndReachable(uint32_t id) {
    ASSERT_TRUE(recorder.WaitFor(TqDeviceEvent::Found, id, 3000)) << recorder.Text();
    auto r = recorder.WaitFor(TqDeviceEvent::Reachability, id, 3000);
    ASSERT_TRUE(r) << recorder.Text();
    ASSERT_NE(r->argument, 0u);
  }
  // An answer without "ok" counts as failure.
  bool Ok(const json& answer) { return answer.value("ok", false); }
  // True only when the ip command exits with status 0; its output is discarded.
  bool IpCommand(const std::string& ns, const std::string& args) {
    return cNetns::Run("ip -n " + ns + " " + args);
  }
  static void Pause(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

  std::unique_ptr<CamNet> net;
  std::unique_ptr<CamSim> sim;
  std::unique_ptr<CamNet::HostScope> inHost;
  cRecorder recorder;
  std::unique_ptr<cTqGigEDiscoverer> discoverer;
  Clock::time_point started;
};

TEST_F(DiscoverySim, FindsARunningCameraWithinASecondAndOnceThroughTwoAdapters) {
  // A second host adapter on the same link-local subnet, its own wire into
  // the camera side: the camera hears every round twice and answers twice.
  ASSERT_TRUE(IpCommand(net->HostNamespace(),
                        "link add tqhost2 address 02:7e:00:00:00:03 type veth "
                        "peer name tqcams2 netns " +
                            net->CamsNamespace()));
  ASSERT_TRUE(IpCommand(net->HostNamespace(), "addr add 169.254.0.3/16 dev tqhost2"));
  ASSERT_TRUE(IpCommand(net->HostNamespace(), "link set tqhost2 up"));
  ASSERT_TRUE(IpCommand(net->CamsNamespace(), "addr add 10.80.0.2/24 dev tqcams2"));
  ASSERT_TRUE(IpCommand(net->CamsNamespace(), "link set tqcams2 up"));
  StartSim({"--cameras", "1", "--skip-boot"});
  ASSERT_TRUE(sim->WaitForMode("cam1", "running", 5s));
  // Received and sent packets are logged to a file that is parsed after the waiting is done.
  ASSERT_TRUE(Ok(sim->Control({{"cmd", "log"}, {"file", sim->Directory() + "/packets.jsonl"}})));

  Start();
  auto found = recorder.WaitFor(TqDeviceEvent::Found, kCam1Id, 3000);
  ASSERT_TRUE(found) << recorder.Text();
  // Found must come within 1.5 s of the start, with the camera's address in network order as its
  // argument.
  EXPECT_LT(MsBetween(started, found->at), 1500);
  EXPECT_EQ(found->argument, Net(kCam1));
  // 3.5 s spans the three-to-four-second age-out measured elsewhere, so a second Found or a
  // spurious Gone would show here.
  Pause(3500);
  EXPECT_EQ(recorder.Count(TqDeviceEvent::Found, kCam1Id), 1u) << recorder.Text();
  EXPECT_EQ(recorder.Count(TqDeviceEvent::Gone, kCam1Id), 0u);

  // The camera answered each round through both adapters.
  std::map<int, std::set<std::string>> peersPerRound;
  // Incoming discovery commands are grouped by request id; both copies of one round share an id,
  // so each set collects the peers that the round arrived from.
  std::ifstream log(sim->Directory() + "/packets.jsonl");
  for (std::string line; std::getline(log, line);) {
    const json j = json::parse(line, nullptr, false);
    if (j.is_discarded() || j.value("dir", "") != "in" || j.value("name", "") != "DISCOVERY_CMD")
      continue;
    peersPerRound[j.value("id", 0)].insert(j.value("peer", ""));
  }
  // At least three rounds are needed, and one round, such as one cut off when the log is read, may
  // have arrived through only one adapter.
  ASSERT_GE(peersPerRound.size(), 3u);
  size_t twice = 0;
  // The comparison adds 0 or 1 to the count.
  for (const auto& [id, peers] : peersPerRound) twice += peers.size() == 2;
  EXPECT_GE(twice, peersPerRound.size() - 1) << "rounds heard through both adapters";

  uDiscoveryData data;
  ASSERT_EQ(discoverer->GetDiscovery(kCam1Id, data), 0u);
  const json state = sim->State("cam1");
  EXPECT_EQ(data.currentIp, kCam1);
  EXPECT_EQ(data.macLow, 0x51000001u);
  // The serial field is 16 bytes that need not end in a NUL, so strnlen bounds the copy.
  EXPECT_EQ(std::string(data.serialNumber, strnlen(data.serialNumber, 16)),
            state.value("serial", "?"));
  EXPECT_STREQ(data.manufacturerName, "Vantrel");

  ASSERT_TRUE(recorder.WaitFor(TqDeviceEvent::Reachability, kCam1Id, 3000));
  uSocketAddress destination;
  uMacAddress mac, adapter;
  // The flag is primed with true so the assertion below shows that GetDevice actually cleared it.
  bool flag = true;
  ASSERT_EQ(discoverer->GetDevice(kCam1Id, destination, mac, adapter, flag), 0u);
  EXPECT_EQ(destination.Address(), kCam1);
  EXPECT_EQ(destination.Port(), 3956);
  EXPECT_EQ(adapter, kHostMac) << "the adapter the system routes through";
  EXPECT_EQ(mac.ToText(), "02:54:51:00:00:01");
  EXPECT_FALSE(flag);
}

TEST_F(DiscoverySim, AnUnpluggedCameraIsGoneAfterThreeToFourSecondsAndFoundWhenPlugged) {
  StartSim({"--cameras", "1", "--skip-boot"});
  ASSERT_TRUE(sim->WaitForMode("cam1", "running", 5s));
  Start();
  WaitFoundAndReachable(kCam1Id);

  // The mark restricts later waits and counts to events after the unplug.
  const size_t mark = recorder.Size();
  const auto pulled = Clock::now();
  ASSERT_TRUE(Ok(sim->Control({{"cmd", "unplug"}, {"device", "cam1"}})));
  auto gone = recorder.WaitFor(TqDeviceEvent::Gone, kCam1Id, 8000, mark);
  ASSERT_TRUE(gone) << recorder.Text();
  // The window of 2700 to 4700 ms brackets the three to four seconds the test name gives, with
  // slack on both sides.
  EXPECT_GT(MsBetween(pulled, gone->at), 2700);
  EXPECT_LT(MsBetween(pulled, gone->at), 4700);
  // Reachability 0 must already be recorded or follow within 100 ms of Gone.
  auto unreachable = recorder.WaitFor(TqDeviceEvent::Reachability, kCam1Id, 100, mark);
  ASSERT_TRUE(unreachable) << recorder.Text();
  EXPECT_EQ(unreachable->argument, 0u);

  // The camera stays unplugged for 1.5 s longer before it is plugged back in.
  Pause(1500);
  const size_t plugMark = recorder.Size();
  const auto plugged = Clock::now();
  ASSERT_TRUE(Ok(sim->Control({{"cmd", "plug"}, {"device", "cam1"}})));
  auto again = recorder.WaitFor(TqDeviceEvent::Found, kCam1Id, 3000, plugMark);
  ASSERT_TRUE(again) << recorder.Text();
  EXPECT_LT(MsBetween(plugged, again->at), 1700);
  EXPECT_EQ(again->argument, Net(kCam1));
  EXPECT_TRUE(recorder.WaitFor(TqDeviceEvent::Reachability, kCam1Id, 3000, plugMark));
  // Counted from the start of the run: exactly one Gone, so replugging did not age the camera out
  // a second time.
  EXPECT_EQ(recorder.Count(TqDeviceEvent::Gone, kCam1Id), 1u);
}

TEST_F(DiscoverySim, NameAndPrivilegeChangesAreReported) {
  StartSim({"--cameras", "1", "--skip-boot"});
  ASSERT_TRUE(sim->WaitForMode("cam1", "running", 5s));
  Start();
  WaitFoundAndReachable(kCam1Id);

  cOtherHost other;
  size_t mark = recorder.Size();
  // A zero status means the write was accepted; the reported privilege argument is the value
  // written.
  ASSERT_EQ(other.WriteReg(kCam1, 0x0A00, 2), 0) << "take control";
  auto taken = recorder.WaitFor(TqDeviceEvent::PrivilegeChanged, kCam1Id, 3000, mark);
  ASSERT_TRUE(taken) << recorder.Text();
  EXPECT_EQ(taken->argument, 2u);

  mark = recorder.Size();
  ASSERT_EQ(other.WriteMem(kCam1, 0x00E8, "line-3", 16), 0);
  // The simulator's state must show the new name before the discoverer's event is awaited, so a
  // missing event cannot be blamed on a failed write.
  ASSERT_EQ(sim->State("cam1").value("userName", ""), "line-3");
  ASSERT_TRUE(recorder.WaitFor(TqDeviceEvent::NameChanged, kCam1Id, 3000, mark)) << recorder.Text();
  uDiscoveryData data;
  ASSERT_EQ(discoverer->GetDiscovery(kCam1Id, data), 0u);
  EXPECT_STREQ(data.userDefinedName, "line-3");
  // A name change must not also be reported as an address change.
  EXPECT_EQ(recorder.Count(TqDeviceEvent::IpChanged, kCam1Id, mark), 0u);

  mark = recorder.Size();
  ASSERT_EQ(other.WriteReg(kCam1, 0x0A00, 0), 0) << "release control";
  auto released = recorder.WaitFor(TqDeviceEvent::PrivilegeChanged, kCam1Id, 3000, mark);
  ASSERT_TRUE(released) << recorder.Text();
  EXPECT_EQ(released->argument, 0u);
}

TEST_F(DiscoverySim, PingsMarkACameraUnreachableAfterFourMissingAnswers) {
  StartSim({"--cameras", "1", "--skip-boot"});
  ASSERT_TRUE(sim->WaitForMode("cam1", "running", 5s));
  Start();
  WaitFoundAndReachable(kCam1Id);

  // Another host takes exclusive control: the camera still answers
  // discovery, but every read of ours, the pings included, is refused.
  cOtherHost other;
  const size_t mark = recorder.Size();
  ASSERT_TRUE(Ok(sim->Control({{"cmd", "log"}, {"file", sim->Directory() + "/pings.jsonl"}})));
  const auto taken = Clock::now();
  // Per the comment above, value 3 takes exclusive control, and after that the discoverer's reads
  // are refused.
  ASSERT_EQ(other.WriteReg(kCam1, 0x0A00, 3), 0);
  std::optional<cRecorder::uSeen> lost;
  // Each wait returns as soon as the event is recorded; otherwise the loop sends a heartbeat every
  // second, for up to ten seconds.
  for (int i = 0; i < 10 && !lost; ++i) {
    lost = recorder.WaitFor(TqDeviceEvent::Reachability, kCam1Id, 1000, mark);
    other.ReadReg(kCam1, 0x0938);  // the other host's heartbeat keeps its control
  }
  ASSERT_TRUE(lost) << recorder.Text();
  EXPECT_EQ(lost->argument, 0u);
  // The limit is 3.5 s from the takeover to the unreachable verdict.
  EXPECT_LT(MsBetween(taken, lost->at), 3500);
  EXPECT_FALSE(discoverer->IsReachable(kCam1Id));

  // What reached the camera: at least four refused pings before the verdict.
  ASSERT_TRUE(Ok(sim->Control({{"cmd", "log"}, {"on", false}})));
  size_t refused = 0;
  std::ifstream log(sim->Directory() + "/pings.jsonl");
  for (std::string line; std::getline(log, line);) {
    const json j = json::parse(line, nullptr, false);
    if (j.is_discarded() || j.value("dir", "") != "out" || j.value("name", "") != "READREG_ACK")
      continue;
    if (j.value("peer", "").rfind("169.254.0.1:", 0) == 0 && j.value("status", "") == "0x8006")
      ++refused;  // access denied
  }
  EXPECT_GE(refused, 4u);

  // A further 2.4 s with heartbeats: the camera stays unreachable, but because discovery still
  // gets answers no Gone may appear.
  for (int i = 0; i < 3; ++i) {
    Pause(800);
    other.ReadReg(kCam1, 0x0938);
  }
  EXPECT_EQ(recorder.Count(TqDeviceEvent::Gone, kCam1Id, mark), 0u) << "discovery still answered";

  const size_t backMark = recorder.Size();
  ASSERT_EQ(other.WriteReg(kCam1, 0x0A00, 0), 0);
  auto back = recorder.WaitFor(TqDeviceEvent::Reachability, kCam1Id, 3000, backMark);
  ASSERT_TRUE(back) << recorder.Text();
  // Once control is released, reachability returns with the camera's address as its argument.
  EXPECT_EQ(back->argument, Net(kCam1));
}

TEST_F(DiscoverySim, SeekFindsACameraByAddressWithoutDiscovery) {
  StartSim({"--cameras", "1", "--skip-boot"});
  ASSERT_TRUE(sim->WaitForMode("cam1", "running", 5s));
  Start(false);  // no discovery broadcast at all
  Pause(1500);
  // With periodic discovery off, nothing may be reported and the simulator must have counted no
  // discovery command.
  ASSERT_EQ(recorder.Size(), 0u);
  ASSERT_EQ(sim->State("cam1")["counters"]["commands"].value("DISCOVERY_CMD", 0), 0);

  const auto asked = Clock::now();
  ASSERT_EQ(discoverer->SeekDevice(Net(kCam1), true), 0u);
  auto found = recorder.WaitFor(TqDeviceEvent::Found, kCam1Id, 3000);
  ASSERT_TRUE(found) << recorder.Text();
  EXPECT_LT(MsBetween(asked, found->at), 1000);
  EXPECT_EQ(found->argument, Net(kCam1));
  // Reachability must already be recorded, or follow within 100 ms of Found, and carry the
  // address.
  auto reachable = recorder.WaitFor(TqDeviceEvent::Reachability, kCam1Id, 100);
  ASSERT_TRUE(reachable);
  EXPECT_EQ(reachable->argument, Net(kCam1));

  uDiscoveryData data;
  ASSERT_EQ(discoverer->GetDiscovery(kCam1Id, data), 0u);
  const json state = sim->State("cam1");
  EXPECT_EQ(data.macLow, 0x51000001u);
  EXPECT_EQ(data.currentIp, kCam1);
  EXPECT_EQ(data.currentSubnetMask, 0xFFFF0000u);
  EXPECT_EQ(std::string(data.serialNumber, strnlen(data.serialNumber, 16)),
            state.value("serial", "?"));
  EXPECT_EQ(std::string(data.modelName).rfind("VG-", 0), 0u) << data.modelName;
  // The simulator counted at least one read-register command during the seek.
  EXPECT_GE(state["counters"]["commands"].value("READREG_CMD", 0), 1);

  ASSERT_EQ(discoverer->SeekDevice(0, false), 0u);
}

TEST_F(DiscoverySim, AnIpSettingByMacMovesTheCamera) {
  StartSim({"--cameras", "1", "--skip-boot"});
  ASSERT_TRUE(sim->WaitForMode("cam1", "running", 5s));
  // The script must exit with 0 before the discoverer is started.
  ASSERT_EQ(CamNet::Script({"addr", net->Name(), "169.254.1.77"}, nullptr), 0);
  Start();
  WaitFoundAndReachable(kCam1Id);

  const size_t mark = recorder.Size();
  // The MAC is given as text, and the address and mask in network order; 0xFFFF0000 is a /16 mask.
  ASSERT_EQ(discoverer->ForceAddress("02:54:51:00:00:01", Net(disc::Ip("169.254.1.77")),
                                     Net(0xFFFF0000), 0),
            0u);
  auto moved = recorder.WaitFor(TqDeviceEvent::IpChanged, kCam1Id, 3000, mark);
  ASSERT_TRUE(moved) << recorder.Text();
  EXPECT_EQ(sim->State("cam1").value("address", ""), "169.254.1.77");
  uint32_t address = 0;
  ASSERT_EQ(discoverer->GetAddr(kCam1Id, address), 0u);
  // GetAddr reports network order, whereas currentIp below is compared in host order.
  EXPECT_EQ(address, Net(disc::Ip("169.254.1.77")));
  uDiscoveryData data;
  ASSERT_EQ(discoverer->GetDiscovery(kCam1Id, data), 0u);
  EXPECT_EQ(data.currentIp, disc::Ip("169.254.1.77"));
  // Bit 0 of currentIpConfig must be set; the message names it persistent.
  EXPECT_EQ(data.currentIpConfig & 1u, 1u) << "persistent";
  // Moving the camera must not age it out.
  EXPECT_EQ(recorder.Count(TqDeviceEvent::Gone, kCam1Id, mark), 0u);

  // An IP setting for another MAC leaves it alone.
  ASSERT_EQ(discoverer->ForceAddress("02:54:51:00:00:02", Net(disc::Ip("169.254.1.99")),
                                     Net(0xFFFF0000), 0),
            0u);
  // 800 ms gives an unwanted move time to show before the address is checked again.
  Pause(800);
  EXPECT_EQ(sim->State("cam1").value("address", ""), "169.254.1.77");
}

TEST_F(DiscoverySim, CaptureHearsACameraAnnounceItsBootLoader) {
  struct uCase {
    const char* what;
    std::vector<std::string> options;
    // The mode-3 flag that GetDevice is expected to report for this loader.
    bool mode3;
  };
  const uCase cases[] = {
      {"current loader", {"--cameras", "1", "--skip-boot"}, false},
      {"legacy loader", {"--cameras", "1", "--skip-boot", "--legacy-loader"}, true},
  };
  for (const uCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The discoverer and simulator are rebuilt for each case, while the host scope and the
    // recorder carry over, so the mark below is taken fresh.
    discoverer.reset();
    sim.reset();
    StartSim(c.options);
    ASSERT_TRUE(sim->WaitForMode("cam1", "running", 5s));
    Start();
    const size_t mark = recorder.Size();
    ASSERT_EQ(discoverer->SetCapture(true), 0u);
    // Capture is polled for up to one second, in 10 ms steps.
    for (int i = 0; i < 100 && !discoverer->IsCapturing(); ++i) Pause(10);
    ASSERT_TRUE(discoverer->IsCapturing());
    // The power cycle keeps the camera off for 200 ms, and it announces its loader while booting.
    ASSERT_TRUE(Ok(sim->Control({{"cmd", "power-cycle"}, {"device", "cam1"}, {"offMs", 200}})));
    ASSERT_TRUE(recorder.WaitFor(TqDeviceEvent::Announced, kCam1Id, 3000, mark)) << recorder.Text();
    uSocketAddress destination;
    uMacAddress mac, adapter;
    // Primed with the opposite of the expected value, so a GetDevice that leaves the flag
    // unwritten fails the check below.
    bool mode3 = !c.mode3;
    ASSERT_EQ(discoverer->GetDevice(kCam1Id, destination, mac, adapter, mode3), 0u);
    EXPECT_EQ(mode3, c.mode3);
    EXPECT_EQ(mac.ToText(), "02:54:51:00:00:01");
    // A device heard only through capture is addressed by the broadcast address 255.255.255.255.
    EXPECT_EQ(destination.Address(), 0xFFFFFFFFu);
  }
}

}  // namespace
