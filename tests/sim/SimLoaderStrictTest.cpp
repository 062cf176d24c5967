// The stricter boot loaders of the simulator, driven without sockets: a loader that drops a
// silent host, erases whose busy state shows late or carries a detail, a loader that takes a
// retransmitted chunk for a new one, the lost chunk acknowledge, and one announcement per
// power-on. Each is what some real loader does and what the library must live with.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "sim/SimDevice.h"
#include "tests/sim/SimTestPackets.h"

namespace {

using namespace simtest;
using Mode = SimDevice::Mode;
using nlohmann::json;

const SimEndpoint kHost{0xA9FE0001, 50000};  // 169.254.0.1
const Mac kMac{0x0254, 0x51000001};          // quick device 0
const Mac kOtherMac{0x0254, 0x51000002};     // quick device 1

SimDeviceProfile Profile() {
  SimDeviceProfile s = SimDeviceProfile::Quick(0, false);
  s.flash = {256 * 1024, 128 * 1024, 16 * 1024};
  return s;
}

Bytes Counts(uint32_t uc, uint32_t fpga) {
  Bytes b;
  Be32(b, uc);
  Be32(b, fpga);
  return b;
}

class SimLoaderStrictTest : public testing::Test {
 protected:
  SimTime At(int ms) const { return t0_ + SimMillis(ms); }
  uint16_t Id() { return ++id_; }

  std::vector<SimDatagram> Send(SimDevice& d, const Bytes& bytes, int ms, bool broadcast = false) {
    std::vector<SimDatagram> out;
    d.Receive(bytes, kHost, broadcast, At(ms), out);
    return out;
  }
  // The one acknowledge a command gets; nullopt when none leaves.
  std::optional<Ack> Ask(SimDevice& d, const Bytes& bytes, int ms) {
    const auto out = Send(d, bytes, ms);
    if (out.empty()) return std::nullopt;
    EXPECT_EQ(out.size(), 1u);
    return ParseAck(out[0].bytes);
  }
  uint16_t Act(SimDevice& d, int ms, uint32_t code, const Bytes& data = {}) {
    const auto a = Ask(d, Action(Id(), kMac, code, data), ms);
    return a ? a->status : 0xFFFF;
  }
  // The state word, or nullopt when the loader does not answer.
  std::optional<uint32_t> StateWord(SimDevice& d, int ms) {
    const auto a = Ask(d, Status(Id(), kMac, 17), ms);
    if (!a || a->payload.size() != 20) return std::nullopt;
    return Get32(a->payload, 16);
  }
  std::vector<SimDatagram> Advance(SimDevice& d, int ms) {
    std::vector<SimDatagram> out;
    d.Advance(At(ms), out);
    return out;
  }
  std::unique_ptr<SimDevice> InLoader(SimDeviceProfile profile) {
    auto d = std::make_unique<SimDevice>(std::move(profile));
    d->StartRunning(At(0));
    EXPECT_EQ(Act(*d, 0, 32), 0);
    EXPECT_EQ(d->GetMode(), Mode::Loader);
    return d;
  }

  SimTime t0_ = SimClock::now();
  uint16_t id_ = 0;
};

// ---- loaderIdleMs ----

// Every command for this loader keeps its host; a command for another device (heard
// through a broadcast) does not. After loaderIdleMs of silence the loader waits for
// LoaderActionOpen again and ignores everything else until it comes.
TEST_F(SimLoaderStrictTest, ASilentHostIsDroppedAfterTheIdleTime) {
  SimDeviceProfile profile = Profile();
  profile.loaderIdleMs = 1000;
  auto d = InLoader(profile);
  EXPECT_EQ(StateWord(*d, 900), 1u);
  EXPECT_EQ(Act(*d, 1800, 36), 0);
  // Another loader's command, by broadcast: not a sign of this loader's host.
  EXPECT_TRUE(Send(*d, Action(Id(), kOtherMac, 36), 2500, true).empty());
  Advance(*d, 2799);
  EXPECT_EQ(d->GetMode(), Mode::Loader);
  Advance(*d, 2800);
  EXPECT_EQ(d->GetMode(), Mode::BootWindow) << "waits for LoaderActionOpen";
  EXPECT_EQ(d->State()["counters"]["loaderHostDrops"], 1);
  EXPECT_EQ(d->State()["loader"]["transferOpen"], false) << "the transfer went with the host";
  EXPECT_FALSE(StateWord(*d, 2900)) << "no answer outside command mode";
  EXPECT_TRUE(Advance(*d, 60000).empty()) << "no announcement, no window end";
  EXPECT_EQ(d->GetMode(), Mode::BootWindow);
  EXPECT_EQ(Act(*d, 60000, 32), 0) << "the host comes back";
  EXPECT_EQ(d->GetMode(), Mode::Loader);
  EXPECT_EQ(StateWord(*d, 60500), 1u);
}

// The host waits while a chunk is programmed: silence counts from the programming's end.
// Without the field the loader never drops its host.
TEST_F(SimLoaderStrictTest, IdleTimeCountsFromTheEndOfProgrammingAndIsOffByDefault) {
  struct Case {
    uint32_t idleMs, programMs;
    int quietUntil;  // still in command mode here
    int droppedAt;   // back to waiting here (0: never)
  } cases[] = {{1000, 1500, 2599, 2600}, {1000, 0, 1099, 1100}, {0, 0, 3'600'000, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "idle " << c.idleMs << " program " << c.programMs);
    SimDeviceProfile profile = Profile();
    profile.loaderIdleMs = c.idleMs;
    profile.programChunkMs = c.programMs;
    auto d = InLoader(profile);
    ASSERT_EQ(Act(*d, 100, 36), 0);
    const auto out = Send(*d, Action(Id(), kMac, 37, Bytes(350, 0xFF)), 100);
    ASSERT_EQ(out.size(), 1u);
    Advance(*d, c.quietUntil);
    EXPECT_EQ(d->GetMode(), Mode::Loader);
    if (c.droppedAt) {
      Advance(*d, c.droppedAt);
      EXPECT_EQ(d->GetMode(), Mode::BootWindow);
    }
  }
}

// ---- eraseBusyLateMs, eraseBusyDetail ----

// 40000 bytes are 3 blocks of 16 KiB: the erase takes 20 + 3 x 10 = 50 ms. The flash is
// busy from the action on; the state word shows it late and/or with a detail, and reads
// finished (kLoaderFinished) once the erase is over.
TEST_F(SimLoaderStrictTest, EraseBusyShowsLateOrWithADetail) {
  struct Case {
    const char* name;
    uint32_t lateMs, detail;
    uint32_t at100, at140, at160, at199;  // state words after an erase sent at 100
  } cases[] = {
      {"plain", 0, 0, 2, 2, 1, 1},
      {"late", 60, 0, 1, 1, 2, 2},
      {"detail", 0, 7, 0x00070002, 0x00070002, 1, 1},
      {"lateWithDetail", 60, 7, 1, 1, 0x00070002, 0x00070002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimDeviceProfile profile = Profile();
    profile.eraseBusyLateMs = c.lateMs;
    profile.eraseBusyDetail = c.detail;
    auto d = InLoader(profile);
    ASSERT_EQ(Act(*d, 100, 35, Counts(40000, 0)), 0);
    EXPECT_EQ(StateWord(*d, 100), c.at100);
    EXPECT_EQ(StateWord(*d, 140), c.at140);
    EXPECT_EQ(Act(*d, 140, 36), 0x8007) << "flash work waits, whatever the state word says";
    EXPECT_EQ(StateWord(*d, 160), c.at160);
    EXPECT_EQ(StateWord(*d, 199), c.at199);
    EXPECT_EQ(StateWord(*d, 100 + c.lateMs + 50), 1u) << "finished";
    EXPECT_EQ(Act(*d, 100 + c.lateMs + 50, 36), 0);
    // Counts of 0 erase nothing: never busy, late or not.
    ASSERT_EQ(Act(*d, 400, 35, Counts(0, 0)), 0);
    EXPECT_EQ(StateWord(*d, 400), 1u);
    EXPECT_EQ(StateWord(*d, 400 + c.lateMs), 1u);
  }
}

// ---- repeatChunks and the lost chunk acknowledge ----

// The acknowledge of the second written chunk is lost (fault dropChunkAck 2); the host
// sends that chunk again with the same request id. An ordinary loader answers it again
// and writes it once; one with repeatChunks writes it a second time behind the first,
// which shifts the rest of the image, and the verify finds it.
TEST_F(SimLoaderStrictTest, ARetransmittedChunkIsWrittenAgainOnlyByARepeatingLoader) {
  struct Case {
    bool repeatChunks;
    uint32_t positionAfterRetry;
    uint16_t verify;
  } cases[] = {{false, 700, 0}, {true, 1050, 0x8002}};
  const Bytes image = Filler(1400, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "repeatChunks " << c.repeatChunks);
    SimDeviceProfile profile = Profile();
    profile.repeatChunks = c.repeatChunks;
    profile.faults.dropChunkAck = 2;
    auto d = InLoader(profile);
    int ms = 100;
    ASSERT_EQ(Act(*d, ms, 35, Counts(4096, 0)), 0);
    ms += 100;
    ASSERT_EQ(Act(*d, ms, 36), 0);
    ASSERT_EQ(Act(*d, ms, 37, Bytes(image.begin(), image.begin() + 350)), 0);
    const Bytes second = Action(Id(), kMac, 37, Bytes(image.begin() + 350, image.begin() + 700));
    EXPECT_TRUE(Send(*d, second, ms).empty()) << "the acknowledge is lost";
    EXPECT_EQ(d->State()["counters"]["chunkAcksLost"], 1);
    EXPECT_EQ(d->State()["loader"]["transferPosition"], 700);
    const auto again = Ask(*d, second, ms + 200);
    ASSERT_TRUE(again) << "the retransmission is answered";
    EXPECT_EQ(again->status, 0);
    EXPECT_EQ(d->State()["loader"]["transferPosition"], c.positionAfterRetry);
    for (size_t at = 700; at < image.size(); at += 350)
      ASSERT_EQ(Act(*d, ms + 200, 37, Bytes(image.begin() + at, image.begin() + at + 350)), 0)
          << "only one acknowledge is lost";
    ASSERT_EQ(Act(*d, ms + 200, 39), 0);
    EXPECT_EQ(d->State()["flash"]["uc"]["ended"], c.positionAfterRetry + 700);

    ASSERT_EQ(Act(*d, ms + 300, 36), 0);
    uint16_t verify = 0;
    for (size_t at = 0; verify == 0 && at < image.size(); at += 350)
      verify = Act(*d, ms + 300, 41, Bytes(image.begin() + at, image.begin() + at + 350));
    EXPECT_EQ(verify, c.verify);
  }
}

// A repeating loader takes a repeated verify chunk as the next one too, while other
// repeated commands (a begin transfer) are still recognised.
TEST_F(SimLoaderStrictTest, RepeatChunksTouchesOnlyChunks) {
  SimDeviceProfile profile = Profile();
  profile.repeatChunks = true;
  auto d = InLoader(profile);
  ASSERT_EQ(Act(*d, 100, 35, Counts(4096, 0)), 0);  // the verified bytes read 0xFF
  const Bytes begin = Action(Id(), kMac, 36);
  ASSERT_TRUE(Ask(*d, begin, 400));
  const Bytes verify = Action(Id(), kMac, 41, Bytes(350, 0xFF));
  ASSERT_EQ(Ask(*d, verify, 400)->status, 0);
  ASSERT_EQ(Ask(*d, verify, 600)->status, 0);
  EXPECT_EQ(d->State()["loader"]["transferPosition"], 700) << "verified twice";
  ASSERT_TRUE(Ask(*d, begin, 800)) << "a repeated begin is recognised";
  EXPECT_EQ(d->State()["loader"]["transferPosition"], 700) << "and not carried out again";
}

// ---- announcements ----

// announceRepeatMs 0: one announcement per power-on, however long the window.
TEST_F(SimLoaderStrictTest, OneAnnouncementPerPowerOnWhenRepeatsAreOff) {
  SimDeviceProfile profile = Profile();
  profile.announceRepeatMs = 0;
  profile.bootWindowMs = 3000;
  SimDevice d(profile);
  d.PowerOn(At(0));
  EXPECT_EQ(Advance(d, 50).size(), 1u);
  EXPECT_TRUE(Advance(d, 3049).empty());
  EXPECT_EQ(d.GetMode(), Mode::BootWindow);
  d.PowerCycle(At(3049), 500);
  EXPECT_EQ(Advance(d, 3049 + 550).size(), 1u) << "the next power-on announces once more";
  EXPECT_TRUE(Advance(d, 3049 + 3549).empty());
  EXPECT_EQ(d.State()["counters"]["announcements"], 2);
}

// ---- the devices file and the faults command ----

TEST_F(SimLoaderStrictTest, FieldsAreReadFromTheDevicesFileAndChecked) {
  const SimDeviceProfile p = SimDeviceProfile::FromJson(
      json{{"loaderIdleMs", 1500},
           {"eraseBusyLateMs", 80},
           {"eraseBusyDetail", 0x1234},
           {"repeatChunks", true},
           {"faults", {{"dropChunkAck", 3}}}},
      Profile());
  EXPECT_EQ(p.loaderIdleMs, 1500u);
  EXPECT_EQ(p.eraseBusyLateMs, 80u);
  EXPECT_EQ(p.eraseBusyDetail, 0x1234u);
  EXPECT_TRUE(p.repeatChunks);
  EXPECT_EQ(p.faults.dropChunkAck, 3u);
  const SimDeviceProfile defaults = SimDeviceProfile::FromJson(json::object(), Profile());
  EXPECT_EQ(defaults.loaderIdleMs, 0u);
  EXPECT_EQ(defaults.eraseBusyLateMs, 0u);
  EXPECT_EQ(defaults.eraseBusyDetail, 0u);
  EXPECT_FALSE(defaults.repeatChunks);
  EXPECT_FALSE(defaults.faults.dropChunkAck);
  for (const json& bad : {json{{"eraseBusyDetail", 0x10000}}, json{{"repeatChunks", 1}},
                          json{{"loaderIdleMs", -1}}, json{{"faults", {{"dropChunkAck", 0}}}}}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_THROW(SimDeviceProfile::FromJson(bad, Profile()), std::invalid_argument);
  }
  const SimFaultSettings cleared =
      SimFaultSettings::Merge(p.faults, json{{"dropChunkAck", nullptr}});
  EXPECT_FALSE(cleared.dropChunkAck);
  EXPECT_EQ(p.faults.ToJson()["dropChunkAck"], 3);
}

}  // namespace
