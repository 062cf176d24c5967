// Control commands and the devices file, without sockets: what a test or the demo sends
// to the simulator's control socket and what it gets back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "sim/SimControl.h"
#include "tests/sim/SimTestPackets.h"

namespace {

using nlohmann::json;

class SimControlTest : public testing::Test {
 protected:
  // Each test starts with three running devices made by SimDeviceProfile::Quick for indices 0 to
  // 2. The tests call them cam1 to cam3. Only the third gets true as its second argument, and the
  // state test shows that one as loader-silent with no valid image.
  void SetUp() override {
    for (uint32_t i = 0; i < 3; ++i) {
      SimDeviceProfile s = SimDeviceProfile::Quick(i, i == 2);
      // The flash sizes must be set before the profile is moved into the new device on the next
      // line; changing s afterwards would not reach the device.
      s.flash = {64 * 1024, 64 * 1024, 16 * 1024};
      devices_.Add(std::make_unique<SimDevice>(std::move(s))).StartRunning(now_);
    }
  }
  // The command goes through the control as text and the answer is parsed back. Datagrams the
  // command produces are appended to out_ and never cleared here, so a test that counts them
  // clears out_ first.
  json Run(const json& command) { return json::parse(control_.Handle(command.dump(), now_, out_)); }
  std::string TempPath(const char* name) {
    // mkdtemp rewrites the XXXXXX of dir in place, so both the path returned and the entry kept
    // for TearDown name the directory that was actually created.
    char dir[] = "/tmp/simcontrol-XXXXXX";
    EXPECT_NE(mkdtemp(dir), nullptr);
    dirs_.push_back(dir);
    return std::string(dir) + "/" + name;
  }
  void TearDown() override {
    // remove_all deletes each created directory together with the packet logs written into it.
    for (const auto& d : dirs_) std::filesystem::remove_all(d);
  }

  SimDeviceSet devices_;
  SimPacketLog log_;
  // Declared after devices_ and log_, so both are constructed before the control that is given
  // them.
  SimControl control_{devices_, log_};
  // One fixed instant serves every call, so deadlines can be compared exactly, as in now_ +
  // SimMillis(150) below.
  SimTime now_ = SimClock::now();
  std::vector<SimDatagram> out_;
  std::vector<std::string> dirs_;
};

TEST_F(SimControlTest, DevicesAreFoundByNameMacAddressOrIndex) {
  // The name, the MAC, the IP address and the zero-based index 1 must each select the same single
  // device, cam2.
  for (json selector : {json("cam2"), json("02:54:51:00:00:02"), json("169.254.1.2"), json(1)}) {
    SCOPED_TRACE(selector.dump());
    json answer = Run({{"cmd", "list"}, {"device", selector}});
    ASSERT_TRUE(answer["ok"]) << answer.dump();
    ASSERT_EQ(answer["devices"].size(), 1u);
    EXPECT_EQ(answer["devices"][0]["name"], "cam2");
  }
  // Leaving out the device or giving "*" both list all three devices.
  EXPECT_EQ(Run({{"cmd", "list"}})["devices"].size(), 3u);
  EXPECT_EQ(Run({{"cmd", "list"}, {"device", "*"}})["devices"].size(), 3u);
}

TEST_F(SimControlTest, StateReportsModeFirmwareFlashAndCounters) {
  json s = Run({{"cmd", "state"}, {"device", "cam1"}})["devices"][0];
  EXPECT_EQ(s["mode"], "running");
  EXPECT_EQ(s["firmware"], "1.42.19000");
  EXPECT_EQ(s["mac"], "02:54:51:00:00:01");
  EXPECT_EQ(s["address"], "169.254.1.1");
  EXPECT_TRUE(s["privilege"]["holder"].is_null());
  EXPECT_TRUE(s["flash"]["uc"]["crc32"].is_string());
  EXPECT_TRUE(s["imageValid"]);
  // The third device was built with Quick(2, true).
  json silent = Run({{"cmd", "state"}, {"device", "cam3"}})["devices"][0];
  EXPECT_EQ(silent["mode"], "loader-silent");
  EXPECT_FALSE(silent["imageValid"]);
  EXPECT_TRUE(silent["flash"]["fpga"]["ended"].is_null());

  // Commands the device saw are counted by name.
  std::vector<SimDatagram> out;
  devices_.At(0).Receive(simtest::ReadReg(1, {0}), SimEndpoint{0xA9FE0001, 4000}, false, now_, out);
  EXPECT_EQ(
      Run({{"cmd", "state"}, {"device", 0}})["devices"][0]["counters"]["commands"]["READREG_CMD"],
      1);
}

TEST_F(SimControlTest, PowerCablingAndFlashCommandsChangeTheDevices) {
  // An offMs of 100 gives a next deadline 150 ms after now_, not 100 ms.
  EXPECT_TRUE(Run({{"cmd", "power-cycle"}, {"device", "cam1"}, {"offMs", 100}})["ok"]);
  EXPECT_EQ(devices_.At(0).GetMode(), SimDevice::Mode::Off);
  EXPECT_EQ(devices_.At(0).NextDeadline(), now_ + SimMillis(150));

  EXPECT_TRUE(Run({{"cmd", "unplug"}, {"device", "cam2"}})["ok"]);
  EXPECT_FALSE(devices_.At(1).Plugged());
  EXPECT_TRUE(Run({{"cmd", "plug"}, {"device", "cam2"}})["ok"]);
  EXPECT_TRUE(devices_.At(1).Plugged());

  // A service-tool install makes the silent device bootable; wipe undoes that.
  EXPECT_TRUE(Run({{"cmd", "firmware"}, {"device", "cam3"}, {"version", "1.51.3"}})["ok"]);
  EXPECT_TRUE(devices_.At(2).ImageValid());
  EXPECT_EQ(Run({{"cmd", "state"}, {"device", "cam3"}})["devices"][0]["flashFirmware"], "1.51.03");
  EXPECT_TRUE(Run({{"cmd", "wipe"}, {"device", "cam3"}})["ok"]);
  EXPECT_FALSE(devices_.At(2).ImageValid());

  // The "*" selector applies power-off to every device.
  EXPECT_TRUE(Run({{"cmd", "power-off"}, {"device", "*"}})["ok"]);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(devices_.At(i).GetMode(), SimDevice::Mode::Off);
}

TEST_F(SimControlTest, FaultsAreMergedClearedAndValidated) {
  // Successive faults commands merge. The second keeps dropIn 0.25 and adds rejectLoaderCode 37.
  // The third clears everything first and then applies its own delayMs 20, so dropIn reads 0.0 and
  // rejectLoaderCode is gone.
  json a = Run({{"cmd", "faults"}, {"device", "cam1"}, {"dropIn", 0.25}, {"seed", 9}});
  ASSERT_TRUE(a["ok"]) << a.dump();
  EXPECT_EQ(a["faults"]["dropIn"], 0.25);
  json b = Run({{"cmd", "faults"}, {"device", "cam1"}, {"rejectLoaderCode", 37}});
  EXPECT_EQ(b["faults"]["dropIn"], 0.25) << "earlier settings stay";
  EXPECT_EQ(b["faults"]["rejectLoaderCode"], 37);
  json c = Run({{"cmd", "faults"}, {"device", "cam1"}, {"clear", true}, {"delayMs", 20}});
  EXPECT_EQ(c["faults"]["dropIn"], 0.0);
  EXPECT_EQ(c["faults"]["delayMs"], 20);
  EXPECT_TRUE(c["faults"]["rejectLoaderCode"].is_null());

  for (json bad : {json{{"dropIn", 1.5}}, json{{"delayMs", -1}}, json{{"bogus", 1}},
                   json{{"rejectStatus", 0}}}) {
    SCOPED_TRACE(bad.dump());
    // Each bad case is completed into a full faults command for cam1, so only its one field
    // differs from an accepted command. Each must be answered with ok false and an error string.
    bad["cmd"] = "faults";
    bad["device"] = "cam1";
    json answer = Run(bad);
    EXPECT_FALSE(answer["ok"]);
    EXPECT_TRUE(answer["error"].is_string());
  }
}

TEST_F(SimControlTest, MistakesAreAnsweredNotFatal) {
  // Every line must get a JSON answer with a non-empty error rather than end the control. The
  // event line fails here, yet the same command succeeds in EventCommandTakesACount, where
  // register writes reach the device first.
  const char* lines[] = {"not json",
                         "[1,2]",
                         R"({"cmd":"bogus"})",
                         R"({"cmd":"unplug"})",
                         R"({"cmd":"unplug","device":"nobody"})",
                         R"({"cmd":"power-cycle","device":"cam1","offMs":"x"})",
                         R"({"cmd":"event","device":"cam1"})"};
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    json answer = json::parse(control_.Handle(line, now_, out_));
    EXPECT_FALSE(answer["ok"]);
    EXPECT_FALSE(answer["error"].get<std::string>().empty());
  }
  EXPECT_TRUE(Run({{"cmd", "ping"}})["ok"]);
  EXPECT_FALSE(control_.QuitRequested());
  // quit is still answered with ok; it only sets the flag that QuitRequested reports.
  EXPECT_TRUE(Run({{"cmd", "quit"}})["ok"]);
  EXPECT_TRUE(control_.QuitRequested());
}

TEST_F(SimControlTest, PacketLogRecordsDecodedDatagrams) {
  const std::string path = TempPath("packets.jsonl");
  json on = Run({{"cmd", "log"}, {"on", true}, {"file", path}});
  ASSERT_TRUE(on["ok"]) << on.dump();
  // Opening the log file through the control is not enough on its own; the device must also be
  // given the log before its datagrams are recorded.
  devices_.At(0).SetPacketLog(&log_);
  std::vector<SimDatagram> out;
  // Request id 5 reads 0x0A00. The file should then hold the incoming command and, right after it,
  // the device's READREG_ACK with status 0x0000.
  devices_.At(0).Receive(simtest::ReadReg(5, {0x0A00}), SimEndpoint{0xA9FE0001, 4000}, false, now_,
                         out);
  EXPECT_TRUE(Run({{"cmd", "log"}, {"on", false}})["ok"]);

  std::ifstream in(path);
  std::string first, second;
  // The file is read only after logging has been switched off.
  ASSERT_TRUE(std::getline(in, first));
  ASSERT_TRUE(std::getline(in, second));
  json a = json::parse(first), b = json::parse(second);
  EXPECT_EQ(a["dir"], "in");
  EXPECT_EQ(a["name"], "READREG_CMD");
  EXPECT_EQ(a["id"], 5);
  EXPECT_EQ(a["peer"], "169.254.0.1:4000");
  EXPECT_EQ(a["summary"]["addresses"][0], "0x0A00");
  EXPECT_EQ(b["dir"], "out");
  EXPECT_EQ(b["name"], "READREG_ACK");
  EXPECT_EQ(b["status"], "0x0000");
}

TEST_F(SimControlTest, PacketLogNamesTheAddressADatagramWasSentTo) {
  const std::string path = TempPath("to.jsonl");
  ASSERT_TRUE(Run({{"cmd", "log"}, {"on", true}, {"file", path}})["ok"]);
  SimDevice& d = devices_.At(0);
  d.SetPacketLog(&log_);
  const SimEndpoint host{0xA9FE0001, 4000};
  std::vector<SimDatagram> out;
  d.Receive(simtest::ReadReg(1, {0x0A00}), host, d.Address(), false, now_, out);
  d.Receive(simtest::Discovery(2), host, kSimLimitedBroadcast, true, now_, out);
  d.Receive(simtest::Discovery(3), host, 0xA9FEFFFF, true, now_, out);
  // Without an explicit address the device's own or the limited broadcast is assumed.
  d.Receive(simtest::Discovery(4), host, true, now_, out);
  EXPECT_TRUE(Run({{"cmd", "log"}, {"on", false}})["ok"]);

  std::ifstream in(path);
  std::vector<json> incoming;
  for (std::string line; std::getline(in, line);) {
    json j = json::parse(line);
    // Only incoming lines are collected. Any outgoing line carrying "to" fails the test.
    if (j["dir"] == "in")
      incoming.push_back(j);
    else
      EXPECT_FALSE(j.contains("to")) << "only received datagrams have a destination";
  }
  ASSERT_EQ(incoming.size(), 4u);
  const char* expected[] = {"169.254.1.1", "255.255.255.255", "169.254.255.255", "255.255.255.255"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(incoming[i]["id"], i + 1);
    EXPECT_EQ(incoming[i]["to"], expected[i]) << "datagram " << i + 1;
  }
}

TEST_F(SimControlTest, EventCommandTakesACount) {
  SimDevice& d = devices_.At(0);
  std::vector<SimDatagram> answers;
  // A single WRITEREG sets 0x0A00 to 2, 0x0B10 to the host address and 0x0B00 to port 40000. Its
  // answers go to a separate vector so that out_ later holds only event datagrams.
  d.Receive(simtest::WriteReg(1, {{0x0A00, 2}, {0x0B10, 0xA9FE0001}, {0x0B00, 40000}}),
            SimEndpoint{0xA9FE0001, 4000}, false, now_, answers);
  out_.clear();
  json one = Run({{"cmd", "event"}, {"device", "cam1"}});
  ASSERT_TRUE(one["ok"]) << one.dump();
  ASSERT_EQ(out_.size(), 1u);
  // With no count given, one event is sent: an 8-byte header plus 16 bytes.
  EXPECT_EQ(out_[0].bytes.size(), 8u + 16u);
  out_.clear();
  json many = Run({{"cmd", "event"}, {"device", "cam1"}, {"eventId", 0x9005}, {"count", 5}});
  ASSERT_TRUE(many["ok"]) << many.dump();
  ASSERT_EQ(out_.size(), 1u);
  // With count 5 the single datagram holds 8 + 5 × 16 = 88 bytes.
  EXPECT_EQ(out_[0].bytes.size(), 8u + 5u * 16u);
  // Zero, 34, a negative number and a string are each refused. Nothing is sent, and the error
  // names count. 34 events would need 8 + 34 × 16 = 552 bytes.
  for (json bad : {json(0), json(34), json(-1), json("3")}) {
    SCOPED_TRACE(bad.dump());
    out_.clear();
    json answer = Run({{"cmd", "event"}, {"device", "cam1"}, {"count", bad}});
    EXPECT_FALSE(answer["ok"]);
    EXPECT_NE(answer["error"].get<std::string>().find("count"), std::string::npos);
    EXPECT_TRUE(out_.empty());
  }
}

TEST(SimDeviceProfile, DevicesFileAppliesDefaultsAndNumbersTheRest) {
  char path[] = "/tmp/simdevices-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // The defaults apply to both devices. The first names itself; the second gets its name and
  // address from its position, index 1, as cam2 and QuickAddress(1).
  const std::string text = R"({
    "defaults": {"part": "02-2001B", "bootWindowMs": 300, "faults": {"delayMs": 5}},
    "devices": [
      {"name": "left", "mac": "02:54:51:aa:00:01", "ip": "169.254.9.1",
       "firmware": {"version": "1.44.100"}, "legacyLoader": true},
      {"variant": {"class": 2, "number": 3000, "version": "C"}, "firmware": {"valid": false}}
    ]})";
  ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
  close(fd);
  auto profiles = SimDeviceProfile::LoadFile(path);
  unlink(path);
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_EQ(profiles[0].name, "left");
  EXPECT_EQ(profiles[0].ip, 0xA9FE0901u);
  // The part text "02-2001B" is split into part number 2001 and part version 'B'.
  EXPECT_EQ(profiles[0].partNumber, 2001u);
  EXPECT_EQ(profiles[0].partVersion, uint32_t('B'));
  EXPECT_EQ(profiles[0].bootWindowMs, 300u);
  EXPECT_EQ(profiles[0].faults.delayMs, 5u);
  EXPECT_TRUE(profiles[0].legacyLoader);
  EXPECT_EQ(profiles[0].firmware.Text(), "1.44.100");
  EXPECT_EQ(profiles[1].name, "cam2");
  EXPECT_EQ(profiles[1].ip, SimDeviceProfile::QuickAddress(1));
  EXPECT_EQ(profiles[1].variantNumber, 3000u);
  EXPECT_FALSE(profiles[1].imageValid);
  // The serial and ucEraseNeedsZeroes are checked only after Complete; the optional is
  // dereferenced, so it must be set by then.
  profiles[1].Complete();
  EXPECT_EQ(profiles[1].serial, "02-2001B-00043");
  EXPECT_TRUE(*profiles[1].ucEraseNeedsZeroes) << "2001 is a clearUcFirst part";
}

TEST(SimDeviceProfile, BadDeviceFieldsAreNamed) {
  struct Case {
    nlohmann::json device;
    const char* mentions;
  } cases[] = {
      {{{"mac", "02:54:51"}}, "mac"},  {{{"ip", "169.254.1"}}, "ip"},
      {{{"part", "2-2152"}}, "part"},  {{{"firmware", {{"version", "one"}}}}, "firmware.version"},
      {{{"colour", "red"}}, "colour"}, {{{"bootWindowMs", -5}}, "bootWindowMs"},
  };
  // Each invalid field must throw std::invalid_argument whose message contains the field's path. A
  // nested field must be named as "firmware.version", and an unknown key such as colour is refused
  // too. Accepting any case fails the test.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device.dump());
    try {
      SimDeviceProfile::FromJson(c.device, SimDeviceProfile{});
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
    }
  }
}

TEST(SimDeviceSet, DuplicateIdentitiesAreRefused) {
  SimDeviceSet set;
  set.Add(std::make_unique<SimDevice>(SimDeviceProfile::Quick(0, false)));
  SimDeviceProfile sameMac = SimDeviceProfile::Quick(1, false);
  sameMac.mac = SimDeviceProfile::Quick(0, false).mac;
  EXPECT_THROW(set.Add(std::make_unique<SimDevice>(sameMac)), std::invalid_argument);
  SimDeviceProfile sameIp = SimDeviceProfile::Quick(1, false);
  sameIp.ip = SimDeviceProfile::QuickAddress(0);
  EXPECT_THROW(set.Add(std::make_unique<SimDevice>(sameIp)), std::invalid_argument);
  EXPECT_EQ(set.Size(), 1u);
}

}  // namespace
