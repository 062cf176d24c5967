// The discoverer's thread against a scripted camera in a private network:
// finding, ageing, change detection, pings, seek, IP setting by MAC, directed
// broadcast, capture of boot announcements, and what GetDevice hands the
// transport. Timing bounds are generous: the machine is shared.
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "DiscoveryNet.h"
#include "TqApi/gige/TqNet.h"
#include "TqApi/gige/cTqGigEDiscoverer.h"

namespace {

using namespace disc;

// Event arguments, GetAddr and SeekDevice use network byte order, while uDiscoveryData and the
// cNetns constants are in host order; this converts between them for comparisons.
uint32_t Net(uint32_t hostOrder) {
  return htonl(hostOrder);
}

// ---------------------------------------------------------------------------
// The device map on its own.

TEST(DeviceMap, EntriesAreMadeZeroAndWalkedInIdOrder) {
  // A status of zero means the map was built without error.
  cTqGigEDeviceMap map;
  ASSERT_EQ(map.status, 0u);
  cTqGigEDeviceMap::uCursor cursor;
  // Rewinding an empty map reports StatusNoMore and leaves the cursor null, so no loop body runs.
  EXPECT_EQ(map.Rewind(cursor), StatusNoMore);
  EXPECT_EQ(cursor.key, nullptr);
  EXPECT_EQ(cursor.value, nullptr);
  EXPECT_FALSE(map.IsCursorValid(cursor));

  // operator[] creates a missing entry with every field zero, which is why the checks below expect
  // false flags and a zero MAC and address.
  cTqGigEDeviceMap::uDevice& d = map[0x30];
  EXPECT_EQ(d.lastAnswerId, 0);
  EXPECT_EQ(d.checksum, 0);
  EXPECT_FALSE(d.present || d.reachable || d.seeked || d.unwatched || d.announceFlag);
  EXPECT_TRUE(d.deviceMac.IsZero());
  EXPECT_EQ(d.data.currentIp, 0u);
  d.present = true;
  EXPECT_TRUE(map[0x30].present) << "operator[] finds the existing entry";
  // Inserted out of order (0x30, 0x10, 0x20), so the walk below proves that order comes from the
  // ids and not from insertion.
  map[0x10];
  map[0x20];
  EXPECT_EQ(map.Count(), 3u);
  EXPECT_TRUE(map.Exists(0x20));
  EXPECT_FALSE(map.Exists(0x40));
  EXPECT_EQ(map.Find(0x40), nullptr);

  std::vector<uint32_t> order;
  for (StatusCode r = map.Rewind(cursor); r == StatusOk; r = map.Next(cursor)) {
    EXPECT_TRUE(map.IsCursorValid(cursor));
    order.push_back(*cursor.key);
  }
  EXPECT_EQ(order, (std::vector<uint32_t>{0x10, 0x20, 0x30}));
  // Once Next has run past the last entry, the cursor stays invalid and further Next calls keep
  // returning StatusNoMore.
  EXPECT_FALSE(map.IsCursorValid(cursor));
  EXPECT_EQ(map.Next(cursor), StatusNoMore);

  EXPECT_EQ(map.Remove(0x20), StatusOk);
  // Removing an id that is already gone reports StatusNoDevice and leaves the count unchanged.
  EXPECT_EQ(map.Remove(0x20), StatusNoDevice);
  EXPECT_EQ(map.Count(), 2u);
}

// ---------------------------------------------------------------------------

class Discoverer : public testing::Test {
 protected:
  void SetUp() override {
    // Up returns a reason when the private network cannot be built; the test is then skipped
    // rather than failed.
    const std::string why = net.Up();
    if (!why.empty()) GTEST_SKIP() << why;
    camera = std::make_unique<cScriptedCamera>(net.peer);
    ASSERT_TRUE(camera->Ok());
    // The test thread enters the host namespace, so the discoverer created in Start sees only the
    // host side's adapters.
    inHost = std::make_unique<cInNamespace>(net.host);
    ASSERT_TRUE(inHost->Entered());
  }
  void TearDown() override {
    // Teardown runs in reverse order of dependence: the discoverer's thread stops before the
    // namespace is left, the camera is removed and the network is torn down.
    discoverer.reset();
    inHost.reset();
    camera.reset();
    net.Down();
  }

  void Start(bool periodic = true, bool subnet = false) {
    // The recorder is the observer that receives every device event; periodic turns round-by-round
    // discovery on, and subnet selects directed broadcast.
    discoverer = std::make_unique<cTqGigEDiscoverer>(&recorder, periodic, subnet);
    ASSERT_EQ(discoverer->status, 0u);
    // The time is taken before Start so that the first round's delay is measured from the moment
    // the thread could begin.
    started = Clock::now();
    ASSERT_EQ(discoverer->Start(), 0u);
  }
  // Each helper appends its arguments to the namespace's command prefix, runs the result and
  // reports whether it succeeded.
  bool HostIp(const std::string& args) { return cNetns::Run(cNetns::In(net.host) + args); }
  bool PeerIp(const std::string& args) { return cNetns::Run(cNetns::In(net.peer) + args); }

  // Found and then reachable (Reachability with an address).
  void WaitFoundAndReachable(uint32_t id) {
    ASSERT_TRUE(recorder.WaitFor(TqDeviceEvent::Found, id, 3000)) << recorder.Text();
    auto r = recorder.WaitFor(TqDeviceEvent::Reachability, id, 3000);
    ASSERT_TRUE(r) << recorder.Text();
    // A zero argument on Reachability means unreachable, so a non-zero one proves an address came
    // with it.
    ASSERT_NE(r->argument, 0u);
  }
  cTqGigEDeviceMap::uDevice Entry(uint32_t id) {
    // The device-map lock is held while the entry is copied, so the copy is not read while the
    // discoverer's thread is writing it.
    cTqAutoLock hold(discoverer->Devices());
    cTqGigEDeviceMap::uDevice* d = discoverer->Devices().Find(id);
    // A missing device yields a zero-made entry, so its flags read as false instead of the call
    // failing.
    return d != nullptr ? *d : cTqGigEDeviceMap::uDevice{};
  }
  // Sleeps while the discoverer runs.
  static void Pause(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

  cNetns net;
  std::unique_ptr<cScriptedCamera> camera;
  std::unique_ptr<cInNamespace> inHost;
  cRecorder recorder;
  std::unique_ptr<cTqGigEDiscoverer> discoverer;
  Clock::time_point started;
};

TEST_F(Discoverer, FindsADeviceOnceThoughItAnswersThroughTwoAdapters) {
  const uint32_t id = camera->Id();
  Start();
  auto found = recorder.WaitFor(TqDeviceEvent::Found, id, 3000);
  ASSERT_TRUE(found) << recorder.Text();
  // The first round runs at once, so it must finish well before the roughly one-second gap between
  // later rounds.
  EXPECT_LT(MsBetween(started, found->at), 1500) << "the first round runs at once";
  // Either adapter's answer may arrive first, so the address may belong to either peer side.
  EXPECT_TRUE(found->argument == Net(cNetns::kPv1Address) ||
              found->argument == Net(cNetns::kPv2Address));

  Pause(3500);  // three more rounds, each answered twice
  EXPECT_EQ(recorder.Count(TqDeviceEvent::Found, id), 1u) << recorder.Text();
  EXPECT_EQ(recorder.Count(TqDeviceEvent::Gone, id), 0u);

  // Every round went out on both adapters with one request id, and the ids
  // advance from round to round.
  std::map<uint16_t, std::set<int>> interfacesPerRound;
  // Command code 0x0002 is the discovery request: an 8-byte header with flags 0x11 and no payload,
  // sent to the limited broadcast address.
  for (const uHeard& h : camera->Heard(0x0002)) {
    EXPECT_EQ(h.bytes.size(), 8u);
    EXPECT_EQ(h.Flags(), 0x11);
    EXPECT_EQ(h.Length(), 0);
    EXPECT_EQ(h.to, 0xFFFFFFFFu);
    interfacesPerRound[h.RequestId()].insert(h.interfaceIndex);
  }
  // Requests are grouped by request id; 3.5 s of running gives at least three rounds, and each
  // must have gone out on both adapters.
  ASSERT_GE(interfacesPerRound.size(), 3u);
  for (const auto& [requestId, interfaces] : interfacesPerRound) {
    EXPECT_NE(requestId, 0);
    EXPECT_EQ(interfaces.size(), 2u) << "round " << requestId;
  }

  uint32_t address = 0;
  ASSERT_EQ(discoverer->GetAddr(id, address), 0u);
  EXPECT_EQ(address, found->argument);
  uDiscoveryData data;
  ASSERT_EQ(discoverer->GetDiscovery(id, data), 0u);
  EXPECT_EQ(data.macHigh, 0x0254);
  EXPECT_EQ(data.macLow, 0x51000010u);
  // Although GetAddr above returns network order, GetDiscovery stores the answer's numeric fields
  // in host order.
  EXPECT_EQ(data.currentIp, cNetns::kPv1Address) << "numeric fields in host order";
  EXPECT_EQ(data.currentSubnetMask, 0xFFFF0000u);
  EXPECT_EQ(data.versionMinor, 2);
  EXPECT_STREQ(data.modelName, "TQ-100");
  EXPECT_STREQ(data.userDefinedName, "left");
  const auto entry = Entry(id);
  // The adapter recorded is the one whose answer was taken first, which may be either of the two.
  EXPECT_TRUE(entry.adapterMac == cNetns::kHv1 || entry.adapterMac == cNetns::kHv2);
  EXPECT_EQ(entry.deviceMac, uMacAddress::FromWords(0x0254, 0x51000010));
}

TEST_F(Discoverer, DeclaresASilentDeviceGoneAtTheFourthRoundAndFindsItAgain) {
  const uint32_t id = camera->Id();
  Start();
  WaitFoundAndReachable(id);
  const size_t mark = recorder.Size();
  const auto silent = Clock::now();
  // With discovery and register reads both silent, neither rounds nor pings keep the device alive.
  camera->Change([](auto& s) {
    s.answerDiscovery = false;
    s.answerReads = false;
  });
  auto gone = recorder.WaitFor(TqDeviceEvent::Gone, id, 8000, mark);
  ASSERT_TRUE(gone) << recorder.Text();
  // With rounds about a second apart, three missed rounds age the entry and the fourth declares it
  // gone, which puts the delay between 2.7 and 4.7 s.
  const double after = MsBetween(silent, gone->at);
  // Three silent rounds age it, the fourth declares it gone.
  EXPECT_GT(after, 2700);
  EXPECT_LT(after, 4700);
  // The reachability loss may come before the Gone event; counting from the mark finds it either
  // way, so a short wait is enough.
  auto unreachable = recorder.WaitFor(TqDeviceEvent::Reachability, id, 100, mark);
  ASSERT_TRUE(unreachable) << "the lost pings are reported too: " << recorder.Text();
  EXPECT_EQ(unreachable->argument, 0u);
  EXPECT_FALSE(discoverer->IsReachable(id));
  EXPECT_FALSE(Entry(id).present);
  EXPECT_TRUE(discoverer->Devices().Exists(id)) << "a vanished device keeps its entry";

  const size_t goneMark = recorder.Size();
  // More than two further silent rounds pass without a second Gone, so the event fires only when
  // the device changes from present to absent.
  Pause(2500);
  EXPECT_EQ(recorder.Count(TqDeviceEvent::Gone, id, goneMark), 0u) << "gone is reported once";

  camera->Change([](auto& s) {
    s.answerDiscovery = true;
    s.answerReads = true;
  });
  // Counting from goneMark keeps the first Found from matching, so only a fresh Found after the
  // answers resume counts.
  auto again = recorder.WaitFor(TqDeviceEvent::Found, id, 3000, goneMark);
  ASSERT_TRUE(again) << recorder.Text();
  EXPECT_NE(again->argument, 0u);
  EXPECT_TRUE(recorder.WaitFor(TqDeviceEvent::Reachability, id, 3000, goneMark));
  EXPECT_TRUE(Entry(id).present);
}

TEST_F(Discoverer, ReportsAddressAndNameChangesButNotOtherChanges) {
  const uint32_t id = camera->Id();
  Start();
  ASSERT_TRUE(recorder.WaitFor(TqDeviceEvent::Found, id, 3000));

  struct uStep {
    const char* what;
    std::function<void(cScriptedCamera::uState&)> change;
    // A step with event 0 expects no event at all, which lets unreported changes be checked in the
    // same loop.
    uint32_t event;  // 0: none expected
    std::function<void(const uDiscoveryData&)> check;
  };
  const uStep steps[] = {
      {"serial number only", [](auto& s) { s.serial = "SN9999"; }, 0,
       [](const uDiscoveryData& d) {
         // A change the discoverer does not report is not stored either, so the old serial number
         // is still there.
         EXPECT_STREQ(d.serialNumber, "SN0001") << "kept the old data";
       }},
      {"model name only", [](auto& s) { s.model = "TQ-200"; }, 0,
       [](const uDiscoveryData& d) { EXPECT_STREQ(d.modelName, "TQ-100"); }},
      {"user-defined name", [](auto& s) { s.name = "right"; }, TqDeviceEvent::NameChanged,
       [](const uDiscoveryData& d) {
         EXPECT_STREQ(d.userDefinedName, "right");
         // The name change stores the whole new answer, which carries the serial number changed
         // two steps earlier.
         EXPECT_STREQ(d.serialNumber, "SN9999") << "the whole answer is stored";
       }},
      {"IP address", [](auto& s) { s.ip = Ip("169.254.7.7"); }, TqDeviceEvent::IpChanged,
       [](const uDiscoveryData& d) { EXPECT_EQ(d.currentIp, Ip("169.254.7.7")); }},
      {"subnet mask", [](auto& s) { s.mask = 0xFFFFFF00; }, TqDeviceEvent::IpChanged,
       [](const uDiscoveryData& d) { EXPECT_EQ(d.currentSubnetMask, 0xFFFFFF00u); }},
      {"gateway", [](auto& s) { s.gateway = Ip("169.254.0.9"); }, TqDeviceEvent::IpChanged,
       [](const uDiscoveryData& d) { EXPECT_EQ(d.defaultGateway, Ip("169.254.0.9")); }},
      {"IP configuration", [](auto& s) { s.ipConfig = 0x6; }, TqDeviceEvent::IpChanged,
       [](const uDiscoveryData& d) { EXPECT_EQ(d.currentIpConfig, 0x6u); }},
      {"name and address together",
       [](auto& s) {
         s.name = "centre";
         s.ip = Ip("169.254.8.8");
       },
       TqDeviceEvent::IpChanged,
       [](const uDiscoveryData& d) {
         EXPECT_STREQ(d.userDefinedName, "centre");
         EXPECT_EQ(d.currentIp, Ip("169.254.8.8"));
       }},
  };
  for (const uStep& step : steps) {
    SCOPED_TRACE(step.what);
    const size_t mark = recorder.Size();
    camera->Change(step.change);
    if (step.event != 0) {
      ASSERT_TRUE(recorder.WaitFor(step.event, id, 3000, mark)) << recorder.Text();
      // The pause lets at least one more round with unchanged data arrive, to show that a change
      // is reported only once.
      Pause(1200);  // a later round with the same data reports nothing more
    } else {
      // Steps that expect no event wait about two rounds so that a late report would still be
      // seen.
      Pause(2500);
    }
    // Gone is counted with the change events, so a device lost during a step also fails the
    // exactly-one-or-zero check.
    const size_t changes = recorder.Count(TqDeviceEvent::IpChanged, id, mark) +
                           recorder.Count(TqDeviceEvent::NameChanged, id, mark) +
                           recorder.Count(TqDeviceEvent::Gone, id, mark);
    EXPECT_EQ(changes, step.event != 0 ? 1u : 0u) << recorder.Text();
    // No step may cause the device to be found again; its entry must survive every change.
    EXPECT_EQ(recorder.Count(TqDeviceEvent::Found, id, mark), 0u);
    uDiscoveryData data;
    ASSERT_EQ(discoverer->GetDiscovery(id, data), 0u);
    step.check(data);
  }
}

TEST_F(Discoverer, PingsMarkADeviceUnreachableAfterFourMissingAnswers) {
  const uint32_t id = camera->Id();
  Start();
  WaitFoundAndReachable(id);
  EXPECT_TRUE(discoverer->IsReachable(id));
  // A zero timeout returns an event already recorded, here the one that WaitFoundAndReachable saw.
  auto reachable = recorder.WaitFor(TqDeviceEvent::Reachability, id, 0);
  EXPECT_TRUE(reachable->argument == Net(cNetns::kPv1Address) ||
              reachable->argument == Net(cNetns::kPv2Address));

  // A ping reads the MAC register and the privilege register, once a second.
  Pause(2200);
  std::vector<uHeard> pings;
  // Command 0x0080 is a register read; a payload of 8 bytes means exactly two register addresses,
  // which is how pings are told from seek reads.
  for (const uHeard& h : camera->Heard(0x0080))
    if (h.Length() == 8) pings.push_back(h);
  ASSERT_GE(pings.size(), 2u);
  for (const uHeard& h : pings) {
    EXPECT_EQ(h.Flags(), 0x01);
    EXPECT_EQ(Get32(h.bytes, 8), 0x000Cu);
    EXPECT_EQ(Get32(h.bytes, 12), 0x0A00u);
  }
  // The average gap is the span from first to last ping divided by the number of intervals, e.g.
  // three pings over 2000 ms give 1000 ms, expected between 600 and 1600 ms.
  const double gap =
      std::chrono::duration<double, std::milli>(pings.back().at - pings.front().at).count() /
      static_cast<double>(pings.size() - 1);
  EXPECT_GT(gap, 600);
  EXPECT_LT(gap, 1600);

  // Another host takes control: the privilege register's new value.
  size_t mark = recorder.Size();
  camera->Change([](auto& s) { s.privilege = 2; });
  auto privilege = recorder.WaitFor(TqDeviceEvent::PrivilegeChanged, id, 3000, mark);
  ASSERT_TRUE(privilege) << recorder.Text();
  // The event carries the privilege register's new value, and the stored entry follows it.
  EXPECT_EQ(privilege->argument, 2u);
  EXPECT_EQ(Entry(id).privilege, 2u);

  // The camera still answers discovery but no longer the pings.
  mark = recorder.Size();
  // The old pings are cleared so that only pings sent after the camera went silent are counted
  // below.
  camera->ClearHeard();
  const auto deaf = Clock::now();
  camera->Change([](auto& s) { s.answerReads = false; });
  auto lost = recorder.WaitFor(TqDeviceEvent::Reachability, id, 5000, mark);
  ASSERT_TRUE(lost) << recorder.Text();
  EXPECT_EQ(lost->argument, 0u);
  EXPECT_LT(MsBetween(deaf, lost->at), 3500);
  EXPECT_FALSE(discoverer->IsReachable(id));
  size_t unanswered = 0;
  for (const uHeard& h : camera->Heard(0x0080))
    if (h.Length() == 8 && h.at < lost->at) ++unanswered;
  EXPECT_GE(unanswered, 4u) << "four pings go unanswered before the device is written off";
  EXPECT_LE(unanswered, 5u);
  Pause(1500);
  // Discovery answers keep the device present, so losing the pings changes only its reachability,
  // exactly once.
  EXPECT_EQ(recorder.Count(TqDeviceEvent::Gone, id, mark), 0u) << "still answers discovery";
  EXPECT_EQ(recorder.Count(TqDeviceEvent::Reachability, id, mark), 1u);

  mark = recorder.Size();
  camera->Change([](auto& s) { s.answerReads = true; });
  auto back = recorder.WaitFor(TqDeviceEvent::Reachability, id, 3000, mark);
  ASSERT_TRUE(back) << recorder.Text();
  EXPECT_NE(back->argument, 0u);
  EXPECT_TRUE(discoverer->IsReachable(id));
}

TEST_F(Discoverer, AnUnwatchedDeviceIsNeitherPingedNorAgedAndCanBeForgotten) {
  // A second, watched device behind the other adapter keeps the pings going.
  cScriptedCamera::uState twin;
  // Device ids are the low 24 bits of the MAC's low word, so this twin shows up with id 0x000011.
  twin.macLow = 0x51000011;
  twin.ip = cNetns::kPv2Address;
  twin.mask = 0xFFFFFF00;
  camera->SetTwin(twin);
  const uint32_t id = camera->Id();
  Start();
  WaitFoundAndReachable(id);
  WaitFoundAndReachable(0x000011);
  // SetWatch with watch false stops the pings and the ageing for this device only, while the twin
  // stays watched.
  ASSERT_EQ(discoverer->SetWatch(id, false, false), 0u);
  camera->Change([](auto& s) {
    s.answerDiscovery = false;
    s.answerReads = false;
  });
  Pause(300);  // a ping already on its way
  camera->ClearHeard();
  const size_t mark = recorder.Size();
  Pause(5500);
  EXPECT_EQ(recorder.Count(TqDeviceEvent::Gone, id, mark), 0u) << recorder.Text();
  EXPECT_EQ(recorder.Count(TqDeviceEvent::Reachability, id, mark), 0u) << recorder.Text();
  EXPECT_TRUE(discoverer->IsReachable(id));
  EXPECT_TRUE(Entry(id).present);
  size_t pingsToUnwatched = 0, pingsToTwin = 0;
  for (const uHeard& h : camera->Heard(0x0080)) {
    // The unwatched camera and its twin are told apart by their address, because both answer
    // through the same scripted camera.
    pingsToUnwatched += h.to == cNetns::kPv1Address;
    pingsToTwin += h.to == cNetns::kPv2Address;
  }
  EXPECT_EQ(pingsToUnwatched, 0u) << "pinged while unwatched";
  EXPECT_GE(pingsToTwin, 4u) << "the watched device is pinged on";

  // The session that held it lost its link: the device must be found anew.
  ASSERT_EQ(discoverer->SetWatch(id, true, true), 0u);
  // Turning the watch back on with the reset flag clears reachable and present straight away,
  // without waiting for rounds.
  EXPECT_FALSE(discoverer->IsReachable(id));
  EXPECT_FALSE(Entry(id).present);
  EXPECT_FALSE(Entry(id).unwatched);
  camera->Change([](auto& s) {
    s.answerDiscovery = true;
    s.answerReads = true;
  });
  ASSERT_TRUE(recorder.WaitFor(TqDeviceEvent::Found, id, 3000, mark)) << recorder.Text();
  EXPECT_TRUE(recorder.WaitFor(TqDeviceEvent::Reachability, id, 3000, mark));
}

TEST_F(Discoverer, AnswersThatFailAnyCheckAreIgnored) {
  using tScript = cScriptedCamera::tDiscoveryScript;
  auto ack = [](uint16_t code, uint16_t id, const tBytes& payload) {
    // Ack builds a well-formed answer with the given command code and request id, which each case
    // then damages in one way.
    return cScriptedCamera::Ack(code, id, payload);
  };
  auto data = [](const cScriptedCamera::uState& s) { return cScriptedCamera::DiscoveryData(s); };
  struct uCase {
    const char* what;
    tScript script;
  };
  const uCase cases[] = {
      {"error status",
       [&](uint16_t id, const auto& s) {
         tBytes a = ack(0x0003, id, data(s));
         // Offset 0 of an answer header holds its status, and any non-zero status must be
         // rejected.
         Put16(a, 0, 0x8001);
         return std::optional(a);
       }},
      {"length field longer than the datagram",
       [&](uint16_t id, const auto& s) {
         tBytes a = ack(0x0003, id, data(s));
         // Offset 4 holds the payload length; 252 claims more bytes than the datagram carries.
         Put16(a, 4, 252);
         return std::optional(a);
       }},
      {"discovery data cut short",
       [&](uint16_t id, const auto& s) {
         tBytes d = data(s);
         d.resize(200);
         return std::optional(ack(0x0003, id, d));
       }},
      {"another maker's MAC",
       [&](uint16_t id, auto s) {
         s.macLow = 0x00000010;  // third byte shares no bit with the prefix's
         return std::optional(ack(0x0003, id, data(s)));
       }},
      {"three register values",
       [&](uint16_t id, const auto&) { return std::optional(ack(0x0081, id, tBytes(12, 0x51))); }},
      {"shorter than a header",
       [](uint16_t, const auto&) {
         return std::optional(tBytes{0, 0, 0, 3, 0, 0});
       }},
      {"a command instead of an answer",
       [&](uint16_t id, const auto& s) {
         tBytes a = ack(0x0002, id, data(s));
         // Setting the first byte to 0x42 makes the datagram look like a command, and a command
         // must never be taken for an answer.
         a[0] = 0x42;
         return std::optional(a);
       }},
  };
  // The first script is in place before the first round, or the camera's
  // proper answer to it would be found before the case starts.
  camera->ScriptDiscovery(cases[0].script);
  Start();
  for (const uCase& c : cases) {
    SCOPED_TRACE(c.what);
    camera->ClearHeard();
    // Old requests are cleared first, so the wait below counts only rounds answered with this
    // case's script.
    camera->ScriptDiscovery(c.script);
    // A round answered that way on both adapters.
    for (int i = 0; i < 100 && camera->Heard(0x0002).size() < 2; ++i) Pause(50);
    EXPECT_GE(camera->Heard(0x0002).size(), 2u);
    Pause(300);
    EXPECT_EQ(recorder.Size(), 0u) << recorder.Text();
    // Neither an event nor a map entry may result, so a rejected answer leaves no trace.
    EXPECT_EQ(discoverer->Devices().Count(), 0u);
  }
  // The same camera answering properly is found: the discoverer lived through it all.
  camera->ScriptDiscovery(nullptr);
  // Clearing the script restores the camera's proper answers; finding it then shows that no bad
  // answer stopped the discoverer's thread.
  EXPECT_TRUE(recorder.WaitFor(TqDeviceEvent::Found, camera->Id(), 3000)) << recorder.Text();
}

TEST_F(Discoverer, AccessorsRefuseUnknownDevices) {
  Start();
  uint32_t address = 0;
  uSocketAddress destination;
  uMacAddress mac, adapter;
  bool flag = false;
  uDiscoveryData data;
  EXPECT_EQ(discoverer->GetAddr(0x777777, address), StatusNoDevice);
  EXPECT_EQ(discoverer->GetDevice(0x777777, destination, mac, adapter, flag), StatusNoDevice);
  EXPECT_EQ(discoverer->GetDiscovery(0x777777, data), StatusNoDevice);
  EXPECT_EQ(discoverer->SetWatch(0x777777, true, true), StatusNoDevice);
  EXPECT_FALSE(discoverer->IsReachable(0x777777));
  // Unlike the map's operator[], the accessors look up without inserting, so failed queries create
  // no entries.
  EXPECT_FALSE(discoverer->Devices().Exists(0x777777)) << "asking creates nothing";
}

TEST_F(Discoverer, SeekFindsADeviceByAddressThatDiscoveryFilters) {
  // Another maker's MAC: its discovery answers are filtered, its seek answer is not.
  camera->Change([](auto& s) {
    // This changes the MAC's vendor prefix, so periodic discovery filters the camera out; seek
    // does not check the prefix.
    s.macHigh = 0x0011;
    s.macLow = 0x22000042;
    s.serial = "SEEK-1";
    s.name = "sought";
    s.model = "Other-7";
    s.gateway = Ip("169.254.0.254");
  });
  const uint32_t id = camera->Id();
  Start();
  // This pause lets at least one discovery round be answered and filtered before the seek begins.
  Pause(1500);
  ASSERT_FALSE(discoverer->Devices().Exists(id)) << "filtered by the MAC prefix";

  const size_t mark = recorder.Size();
  const auto asked = Clock::now();
  // The target address is passed in network order, and true turns seeking on.
  ASSERT_EQ(discoverer->SeekDevice(Net(cNetns::kPv1Address), true), 0u);
  auto found = recorder.WaitFor(TqDeviceEvent::Found, id, 2000, mark);
  ASSERT_TRUE(found) << recorder.Text();
  EXPECT_LT(MsBetween(asked, found->at), 1000);
  EXPECT_EQ(found->argument, Net(cNetns::kPv1Address));
  auto reachable = recorder.WaitFor(TqDeviceEvent::Reachability, id, 100, mark);
  ASSERT_TRUE(reachable) << "a seek answer makes the device reachable at once";
  EXPECT_EQ(reachable->argument, Net(cNetns::kPv1Address));

  const std::vector<uHeard> seeks = camera->Heard(0x0080);
  ASSERT_FALSE(seeks.empty());
  const uHeard& seek = seeks.front();
  // A seek is one register read: an 8-byte header and 22 register addresses of 4 bytes each, 96
  // bytes in all.
  EXPECT_EQ(seek.bytes.size(), 96u);
  EXPECT_EQ(seek.Flags(), 0x01);
  EXPECT_NE(seek.RequestId(), 0);
  const uint32_t expected[22] = {0x08, 0x0C, 0x24, 0x34, 0x14, 0x44, 0xD8, 0xDC, 0xE0, 0xE4, 0xE8,
                                 0xEC, 0xF0, 0xF4, 0x68, 0x6C, 0x70, 0x74, 0x78, 0x7C, 0x80, 0x84};
  // Each register address sits at offset 8 + 4·i, in the order listed.
  for (size_t i = 0; i < 22; ++i) EXPECT_EQ(Get32(seek.bytes, 8 + 4 * i), expected[i]) << i;

  uDiscoveryData data;
  ASSERT_EQ(discoverer->GetDiscovery(id, data), 0u);
  EXPECT_EQ(data.macHigh, 0x0011);
  EXPECT_EQ(data.macLow, 0x22000042u);
  EXPECT_EQ(data.currentIp, cNetns::kPv1Address);
  EXPECT_EQ(data.currentSubnetMask, 0xFFFF0000u);
  EXPECT_EQ(data.currentIpConfig, 0x4u);
  EXPECT_EQ(data.defaultGateway, Ip("169.254.0.254"));
  EXPECT_STREQ(data.serialNumber, "SEEK-1");
  EXPECT_STREQ(data.userDefinedName, "sought");
  EXPECT_STREQ(data.modelName, "Other-7");
  // Fields without a register in the seek, such as the manufacturer's name, keep the zero of a new
  // entry.
  EXPECT_EQ(data.manufacturerName[0], 0) << "what a seek does not read stays zero";
  EXPECT_TRUE(Entry(id).seeked);

  // The seek stops once answered; pings keep the device.
  Pause(300);
  auto seekCount = [&] {
    size_t n = 0;
    // A payload of 88 bytes marks a seek read, as against an 8-byte ping.
    for (const uHeard& h : camera->Heard(0x0080)) n += h.Length() == 88;
    return n;
  };
  const size_t seeksSoFar = seekCount();
  Pause(1500);
  EXPECT_EQ(seekCount(), seeksSoFar) << "no more seeks after the answer";
  EXPECT_EQ(recorder.Count(TqDeviceEvent::Gone, id, mark), 0u);

  // Without ping answers a device known only by seek is lost altogether.
  const size_t lostMark = recorder.Size();
  // A device known only by seek has no discovery answers to keep it present, so losing the pings
  // removes it altogether and clears seeked.
  camera->Change([](auto& s) { s.answerReads = false; });
  auto unreachable = recorder.WaitFor(TqDeviceEvent::Reachability, id, 5000, lostMark);
  ASSERT_TRUE(unreachable) << recorder.Text();
  EXPECT_EQ(unreachable->argument, 0u);
  EXPECT_TRUE(recorder.WaitFor(TqDeviceEvent::Gone, id, 500, lostMark)) << recorder.Text();
  EXPECT_FALSE(Entry(id).present);
  EXPECT_FALSE(Entry(id).seeked);
  // Switching seeking off with address 0 still succeeds after the device has been lost.
  EXPECT_EQ(discoverer->SeekDevice(0, false), 0u);
}

TEST_F(Discoverer, SeekTakesOnlyAnswersFromTheTargetAddress) {
  // The camera also owns 169.254.0.3 but answers from its primary address.
  ASSERT_TRUE(PeerIp("addr add 169.254.0.3/16 dev pv1"));
  camera->Change([](auto& s) { s.macHigh = 0x0011; });
  const uint32_t id = camera->Id();
  Start();
  // The seek targets the alias address, but the camera answers from its primary address, so the
  // answers do not match the target.
  ASSERT_EQ(discoverer->SeekDevice(Net(Ip("169.254.0.3")), true), 0u);
  Pause(1500);
  size_t seeks = 0;
  for (const uHeard& h : camera->Heard(0x0080))
    seeks += h.Length() == 88 && h.to == Ip("169.254.0.3");
  // 1.5 s at one seek every 250 ms gives about six, so three is a safe lower bound.
  EXPECT_GE(seeks, 3u) << "seeks repeat every 250 ms while unanswered";
  EXPECT_FALSE(discoverer->Devices().Exists(id)) << recorder.Text();

  // Switched off, the seeks stop.
  auto seekCount = [&] {
    size_t n = 0;
    for (const uHeard& h : camera->Heard(0x0080)) n += h.Length() == 88;
    return n;
  };
  EXPECT_EQ(discoverer->SeekDevice(0, false), 0u);
  // The first pause lets a seek already in flight arrive before the count is taken; the count must
  // then stay the same for a full second.
  Pause(400);
  const size_t stopped = seekCount();
  Pause(1000);
  EXPECT_EQ(seekCount(), stopped);
}

TEST_F(Discoverer, IpSettingByMacIsBroadcastOnEveryAdapter) {
  Start();
  struct uCase {
    const char* mac;
    bool sent;
  };
  const uCase cases[] = {
      {"02:54:51:00:00:10", true},
      {"02:54:51:00:00", false},  // five fields
      {"not a mac", false},
      {"", false},
  };
  for (const uCase& c : cases) {
    SCOPED_TRACE(c.mac);
    camera->ClearHeard();
    // The address, mask and gateway go in network order, and the call returns 0 even for a MAC
    // that cannot be parsed; such a MAC simply sends nothing.
    ASSERT_EQ(discoverer->ForceAddress(c.mac, Net(Ip("169.254.9.9")), Net(0xFFFF0000),
                                       Net(Ip("169.254.0.254"))),
              0u);
    Pause(700);
    // Command 0x9002 is the IP-setting request, sent once per adapter to the limited broadcast
    // address.
    const std::vector<uHeard> sets = camera->Heard(0x9002);
    if (!c.sent) {
      EXPECT_TRUE(sets.empty());
      continue;
    }
    ASSERT_EQ(sets.size(), 2u) << "one per adapter";
    std::set<int> interfaces;
    for (const uHeard& h : sets) {
      interfaces.insert(h.interfaceIndex);
      ASSERT_EQ(h.bytes.size(), 48u);
      EXPECT_EQ(h.to, 0xFFFFFFFFu);
      EXPECT_EQ(h.Flags(), 0x01);
      EXPECT_EQ(h.Length(), 40);
      // The target MAC occupies payload bytes 2 to 7, i.e. datagram bytes 10 to 15.
      const tBytes mac(h.bytes.begin() + 10, h.bytes.begin() + 16);
      EXPECT_EQ(mac, (tBytes{0x02, 0x54, 0x51, 0x00, 0x00, 0x10}));
      EXPECT_EQ(Get32(h.bytes, 8 + 12), 1u);
      // Address, mask and gateway sit at payload offsets 28, 32 and 36, read back in host order.
      EXPECT_EQ(Get32(h.bytes, 8 + 28), Ip("169.254.9.9"));
      EXPECT_EQ(Get32(h.bytes, 8 + 32), 0xFFFF0000u);
      EXPECT_EQ(Get32(h.bytes, 8 + 36), Ip("169.254.0.254"));
      // Reserved, supported modes and the current fields stay zero.
      const tBytes payload(h.bytes.begin() + 8, h.bytes.end());
      EXPECT_EQ(Get16(payload, 0), 0);
      for (size_t at : {8u, 16u, 20u, 24u}) EXPECT_EQ(Get32(payload, at), 0u) << at;
    }
    EXPECT_EQ(interfaces.size(), 2u);
  }
}

TEST_F(Discoverer, WithoutPeriodicDiscoveryNothingIsBroadcastButAdaptersAreFollowed) {
  Start(false, false);
  Pause(2500);
  // Without periodic discovery, no round goes out at all, even over 2.5 s.
  EXPECT_TRUE(camera->Heard(0x0002).empty());
  EXPECT_EQ(recorder.Size(), 0u);

  // A third adapter appears: the next port-map refresh (every 1300 ms) gives
  // it a port, which the IP setting by MAC then uses.
  ASSERT_TRUE(
      HostIp("link add hv3 address 02:54:51:d1:00:03 type veth peer name pv3 netns " + net.peer));
  ASSERT_TRUE(HostIp("addr add 10.79.0.1/24 dev hv3"));
  ASSERT_TRUE(HostIp("link set hv3 up"));
  ASSERT_TRUE(PeerIp("addr add 10.79.0.2/24 dev pv3"));
  ASSERT_TRUE(PeerIp("link set pv3 up"));
  // Three seconds cover at least two port-map refreshes, so the new adapter has its port before
  // the IP setting is sent.
  Pause(3000);
  camera->ClearHeard();
  ASSERT_EQ(discoverer->ForceAddress("02:54:51:00:00:10", 0, 0, 0), 0u);
  Pause(700);
  std::set<int> interfaces;
  for (const uHeard& h : camera->Heard(0x9002)) interfaces.insert(h.interfaceIndex);
  // The IP setting goes out on all three adapters, so the new one was picked up although discovery
  // still stayed off.
  EXPECT_EQ(interfaces.size(), 3u);
  EXPECT_TRUE(camera->Heard(0x0002).empty());
}

TEST_F(Discoverer, SubnetModeSendsDiscoveryToEachAdaptersDirectedBroadcast) {
  struct uCase {
    bool subnet;
    std::set<uint32_t> destinations;
  };
  const uCase cases[] = {
      {false, {0xFFFFFFFFu}},
      {true, {Ip("169.254.255.255"), Ip("10.78.0.255")}},
  };
  for (const uCase& c : cases) {
    SCOPED_TRACE(c.subnet ? "subnet" : "limited broadcast");
    // Each case builds a fresh discoverer, because the mode is fixed when it is constructed.
    discoverer.reset();
    camera->ClearHeard();
    const size_t mark = recorder.Size();
    Start(true, c.subnet);
    ASSERT_TRUE(recorder.WaitFor(TqDeviceEvent::Found, camera->Id(), 3000, mark))
        << recorder.Text();
    // After the first find, more rounds run for a while so the set below gathers every destination
    // used.
    Pause(1200);
    std::set<uint32_t> destinations;
    for (const uHeard& h : camera->Heard(0x0002)) destinations.insert(h.to);
    EXPECT_EQ(destinations, c.destinations);
  }
}

TEST_F(Discoverer, CaptureHearsBootAnnouncementsOnlyWhileOn) {
  // With discovery answers off, no Found or Reachability events come from the camera itself, so
  // only announcements are recorded.
  camera->Change([](auto& s) { s.answerDiscovery = false; });
  Start();
  auto announcement = [](uint8_t flags, uint32_t signature, uint32_t macLow, int lengthDelta) {
    // An announcement is an 8-byte header and a 12-byte payload: flags at 1, command 0x8800 at 2,
    // length at 4, signature at 8, then the MAC's high word at 14 and low word at 16.
    tBytes a(20, 0);
    a[0] = 0x42;
    a[1] = flags;
    Put16(a, 2, 0x8800);
    Put16(a, 4, static_cast<uint16_t>(12 + lengthDelta));
    Put32(a, 8, signature);
    Put16(a, 14, 0x0254);
    Put32(a, 16, macLow);
    return a;
  };
  // Announcements go to the host's first adapter on port 3956, the port the discoverer listens on.
  auto send = [&](const tBytes& a) { camera->SendRaw(cNetns::kHv1Address, 3956, a); };

  send(announcement(0x00, 0xA73C, 0x51000101, 0));
  Pause(500);
  EXPECT_EQ(recorder.Size(), 0u) << "capture is off";

  ASSERT_EQ(discoverer->SetCapture(true), 0u);
  // Turning capture on a second time also succeeds, and capture only takes effect once IsCapturing
  // reports it, hence the poll of up to one second.
  ASSERT_EQ(discoverer->SetCapture(true), 0u);
  for (int i = 0; i < 100 && !discoverer->IsCapturing(); ++i) Pause(10);
  ASSERT_TRUE(discoverer->IsCapturing());

  struct uCase {
    const char* what;
    tBytes bytes;
    uint32_t id;
    bool taken;
    bool mode3;
  };
  const uCase cases[] = {
      {"flags without 0x10", announcement(0x00, 0xA73C, 0x51000102, 0), 0x000102, true, true},
      {"flags with 0x10", announcement(0x10, 0xA73C, 0x51000103, 0), 0x000103, true, false},
      {"wrong signature", announcement(0x00, 0xA73D, 0x51000104, 0), 0x000104, false, false},
      {"length field too long", announcement(0x00, 0xA73C, 0x51000105, 4), 0x000105, false, false},
      {"header only", tBytes{0x42, 0x00, 0x88, 0x00, 0x00, 0x00, 0x00, 0x01}, 0, false, false},
  };
  for (const uCase& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t mark = recorder.Size();
    send(c.bytes);
    if (c.taken) {
      ASSERT_TRUE(recorder.WaitFor(TqDeviceEvent::Announced, c.id, 2000, mark)) << recorder.Text();
      uSocketAddress destination;
      uMacAddress mac, adapter;
      // The flag starts as the opposite of the expected value, so the check proves that GetDevice
      // writes it.
      bool mode3 = !c.mode3;
      ASSERT_EQ(discoverer->GetDevice(c.id, destination, mac, adapter, mode3), 0u);
      EXPECT_EQ(mode3, c.mode3);
      EXPECT_EQ(mac, uMacAddress::FromWords(0x0254, 0x51000000 | c.id));
      // An announced device has no known address, so it is reached by broadcast on port 3956 and
      // is not reachable.
      EXPECT_EQ(destination.Address(), 0xFFFFFFFFu) << "reached by broadcast";
      EXPECT_EQ(destination.Port(), 3956);
      EXPECT_FALSE(discoverer->IsReachable(c.id));
    } else {
      Pause(400);
      // A rejected datagram adds no event, and when it names a MAC, no entry is made for that id
      // either.
      EXPECT_EQ(recorder.Size(), mark) << recorder.Text();
      if (c.id != 0) {
        EXPECT_FALSE(discoverer->Devices().Exists(c.id));
      }
    }
  }

  ASSERT_EQ(discoverer->SetCapture(false), 0u);
  for (int i = 0; i < 100 && discoverer->IsCapturing(); ++i) Pause(10);
  const size_t mark = recorder.Size();
  send(announcement(0x00, 0xA73C, 0x51000106, 0));
  Pause(500);
  EXPECT_EQ(recorder.Size(), mark) << "capture is off again";
}

TEST_F(Discoverer, GetDeviceSendsUnicastOnlyWhenTheDeviceIsRoutedThroughAnAdapter) {
  // Deleting the second host adapter leaves one path, so the adapter and destination below are
  // fixed.
  ASSERT_TRUE(HostIp("link del hv2"));  // one way to the camera
  const uint32_t id = camera->Id();
  Start();
  WaitFoundAndReachable(id);

  uSocketAddress destination;
  uMacAddress mac, adapter;
  bool flag = true;
  ASSERT_EQ(discoverer->GetDevice(id, destination, mac, adapter, flag), 0u);
  EXPECT_EQ(destination.Address(), cNetns::kPv1Address);
  EXPECT_EQ(destination.Port(), 3956);
  EXPECT_EQ(adapter, cNetns::kHv1);
  EXPECT_EQ(mac, uMacAddress::FromWords(0x0254, 0x51000010));
  // The flag comes back false for a device found by discovery, unlike an announced one without
  // flag 0x10.
  EXPECT_FALSE(flag);

  // Its discovery data names an address no adapter routes to.
  size_t mark = recorder.Size();
  // The new address lies on no adapter's subnet, so although pings keep the device reachable, it
  // cannot be sent to directly.
  camera->Change([](auto& s) { s.ip = Ip("192.168.77.5"); });
  ASSERT_TRUE(recorder.WaitFor(TqDeviceEvent::IpChanged, id, 3000, mark));
  ASSERT_TRUE(discoverer->IsReachable(id));
  ASSERT_EQ(discoverer->GetDevice(id, destination, mac, adapter, flag), 0u);
  EXPECT_EQ(destination.Address(), 0xFFFFFFFFu);
  EXPECT_EQ(destination.Port(), 3956);
  // When no adapter routes to the address, GetDevice falls back to broadcast and names no adapter.
  EXPECT_TRUE(adapter.IsZero());

  // Not reachable: broadcast through the adapter of its last answer.
  ASSERT_EQ(discoverer->SetWatch(id, true, true), 0u);
  ASSERT_EQ(discoverer->GetDevice(id, destination, mac, adapter, flag), 0u);
  EXPECT_EQ(destination.Address(), 0xFFFFFFFFu);
  EXPECT_EQ(adapter, cNetns::kHv1);
}

TEST_F(Discoverer, APingAnswerForAnUnknownDeviceMakesItReachableButNotPresent) {
  // The camera's ping answers carry a different MAC low word, id 0x000099, which discovery never
  // reported.
  camera->Change([](auto& s) { s.pingMacLow = 0x51000099; });
  Start();
  auto r = recorder.WaitFor(TqDeviceEvent::Reachability, 0x000099, 4000);
  ASSERT_TRUE(r) << recorder.Text();
  EXPECT_NE(r->argument, 0u);
  const auto entry = Entry(0x000099);
  EXPECT_TRUE(entry.reachable);
  // A ping answer alone marks the entry reachable but not present, and it raises no Found.
  EXPECT_FALSE(entry.present);
  EXPECT_EQ(recorder.Count(TqDeviceEvent::Found, 0x000099), 0u);
}

TEST_F(Discoverer, TheObserverIsCalledWithTheDeviceMapUnlocked) {
  // The transport calls back into the discoverer from its handler, and other
  // threads wait for the device-map lock behind it: neither may block.
  std::atomic<int> callbacks{0}, blocked{0};
  // While inside the observer, another thread queries the discoverer; if that thread does not
  // finish within 2 s, the callback was holding the device-map lock.
  recorder.during = [&](uint32_t, uint32_t id, uint32_t) {
    ++callbacks;
    auto other = std::async(std::launch::async, [&, id] {
      uDiscoveryData data;
      discoverer->GetDiscovery(id, data);
      return discoverer->IsReachable(id);
    });
    if (other.wait_for(std::chrono::seconds(2)) != std::future_status::ready) ++blocked;
  };
  const uint32_t id = camera->Id();
  Start();
  WaitFoundAndReachable(id);
  // Found and Reachability both reach the observer, so at least two callbacks must have run the
  // check.
  EXPECT_GE(callbacks.load(), 2);
  EXPECT_EQ(blocked.load(), 0);
}

}  // namespace
