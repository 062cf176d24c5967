// arv-tool-0.8 (Debian's aravis-tools-cli), a GigE Vision client written by others, against
// tarnwick-camsim across the virtual network: it must find the running cameras and only
// them, read their bootstrap registers as the devices define them, download their feature
// descriptions byte for byte, and write under control privilege. tshark watches the whole
// exchange and must find every datagram well-formed GVCP.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "interop/GvcpCapture.h"
#include "interop/InteropKit.h"
#include "sim/SimDeviceProfile.h"
#include "tests/support/CamSim.h"

namespace interop {
namespace {

using nlohmann::json;

// A quick device as the simulator completes it (names, serial, built-in description).
SimDeviceProfile QuickProfile(uint32_t index) {
  SimDeviceProfile profile = SimDeviceProfile::Quick(index, false);
  profile.Complete();
  return profile;
}

// Another maker's description for cam2: its own text, longer than several READMEM
// answers and of a length that is no multiple of 4, so the download must stop where the
// first URL says the text ends.
std::string KestrelDescription() {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<RegisterDescription ModelName=\"KX9\" VendorName=\"Kestrel\" StandardNameSpace=\"GEV\"\n"
      "    SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" SchemaSubMinorVersion=\"0\"\n"
      "    MajorVersion=\"1\" MinorVersion=\"0\" SubMinorVersion=\"0\"\n"
      "    ProductGuid=\"7D0A5C1E-3B2F-4A69-8E17-2C4B6D8F0A13\"\n"
      "    VersionGuid=\"7D0A5C1E-3B2F-4A69-8E17-2C4B6D8F0A14\"\n"
      "    xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">\n"
      "  <Category Name=\"Root\" NameSpace=\"Standard\">\n"
      "    <pFeature>DeviceModelName</pFeature>\n"
      "    <pFeature>DeviceUserID</pFeature>\n"
      "  </Category>\n"
      "  <StringReg Name=\"DeviceModelName\" NameSpace=\"Standard\">\n"
      "    <Address>0x68</Address><Length>32</Length><AccessMode>RO</AccessMode>"
      "<pPort>Device</pPort>\n"
      "  </StringReg>\n"
      "  <StringReg Name=\"DeviceUserID\" NameSpace=\"Standard\">\n"
      "    <Address>0xE8</Address><Length>16</Length><AccessMode>RW</AccessMode>"
      "<pPort>Device</pPort>\n"
      "  </StringReg>\n"
      "  <Port Name=\"Device\" NameSpace=\"Standard\"/>\n"
      "  <!-- ";
  for (int i = 0; i < 60; ++i) text += "line " + std::to_string(i) + " of the maker's notes; ";
  text += "-->\n</RegisterDescription>";
  if (text.size() % 4 == 0) text += "\n";
  return text;
}

const char* const kKestrelMac = "00:1b:2c:00:00:07";

class ArvToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    INTEROP_NEEDS("arv-tool-0.8", "tshark");
    dir_ = MakeDirectory();
    kestrelXml_ = KestrelDescription();
    const json devices = {
        {"devices",
         json::array({
             {{"name", "cam1"}},
             {{"name", "cam2"},
              {"mac", kKestrelMac},
              {"manufacturer", "Kestrel Optics"},
              {"model", "KX-9 (GigE)"},
              {"manufacturerInfo", "KX-9|lab unit"},
              {"serial", "KX9-0007"},
              {"userName", "line-4"},
              {"firmware", {{"version", "1.50.20000"}}},
              {"heartbeatTimeoutMs", 2500},
              {"persistentIp", "169.254.77.1"},
              {"persistentMask", "255.255.0.0"},
              {"featureXml", WriteFile(dir_ + "/kx9.xml", kestrelXml_)},
              {"featureXmlName", "kx9.xml"}},
             // No valid firmware: after the boot window it keeps silent, so no client
             // may list it.
             {{"name", "cam3"}, {"firmware", {{"valid", false}}}},
         })}};
    const std::string file = WriteFile(dir_ + "/devices.json", devices.dump(2));
    net_ = std::make_unique<CamNet>(3);
    sim_ = std::make_unique<CamSim>(*net_, std::vector<std::string>{"--devices", file,
                                                                     "--skip-boot"});
    capture_ = std::make_unique<GvcpCapture>(*net_, dir_ + "/arv-tool.pcapng");
  }

  void TearDown() override {
    if (!capture_) return;
    const GvcpCapture::tFindings found = capture_->Stop();
    std::printf("tshark: %d datagrams, %d GVCP (%d commands, %d acknowledges)\n", found.frames,
                found.gvcp, found.gvcpCommands, found.gvcpAcks);
    for (const auto& [name, count] : found.names) std::printf("  %5d %s\n", count, name.c_str());
    std::string faults;
    for (const std::string& f : found.faults) faults += f + "\n";
    EXPECT_TRUE(found.faults.empty()) << "tshark finds these malformed:\n" << faults;
    // arv-tool speaks only standard commands: the dissector must take every datagram of
    // the exchange, the simulator's answers included, for GVCP.
    std::string undecoded;
    for (const std::string& u : found.undecoded) undecoded += u + "\n";
    EXPECT_GT(found.gvcp, 0);
    EXPECT_EQ(found.gvcp, found.frames) << "not GVCP to tshark:\n" << undecoded;
    EXPECT_EQ(found.vendorCommands, 0);
    // A failed test keeps its capture and files for a look with Wireshark.
    if (!HasFailure()) std::filesystem::remove_all(dir_);
  }

  tToolRun Arv(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"arv-tool-0.8"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunTool(net_->HostNamespace(), argv, 60s);
  }

  std::string dir_;
  std::string kestrelXml_;
  std::unique_ptr<CamNet> net_;
  std::unique_ptr<CamSim> sim_;
  std::unique_ptr<GvcpCapture> capture_;
};

TEST_F(ArvToolTest, ListsTheRunningCamerasByMakerModelAndSerial) {
  const SimDeviceProfile cam1 = QuickProfile(0);
  const tToolRun run = Arv({});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  // arv-tool names a device "<manufacturer>-<model>-<serial>" from its discovery answer.
  std::vector<std::string> listed = Lines(run.out);
  std::sort(listed.begin(), listed.end());
  const std::vector<std::string> expected = {
      "Kestrel Optics-KX-9 (GigE)-KX9-0007 (" + CamNet::CameraAddress(1) + ")",
      cam1.manufacturer + "-" + cam1.model + "-" + cam1.serial + " (" +
          CamNet::CameraAddress(0) + ")",
  };
  EXPECT_EQ(listed, expected) << "the silent cam3 must not be listed either";

  // Opening by that name goes through discovery again and reaches the right device.
  const tToolRun byName = Arv({"-n", expected[0].substr(0, expected[0].rfind(" (")), "control",
                               "DeviceID", "DeviceVendorName"});
  ASSERT_EQ(byName.exitCode, 0) << byName.err;
  EXPECT_TRUE(HasLine(byName.out, "DeviceID = KX9-0007")) << byName.out << byName.err;
  EXPECT_TRUE(HasLine(byName.out, "DeviceVendorName = Kestrel Optics")) << byName.out;
}

TEST_F(ArvToolTest, ReadsTheBootstrapRegistersAsTheDevicesDefineThem) {
  const SimDeviceProfile cam1 = QuickProfile(0);
  struct tRegister {
    int device;  // 0-based
    uint32_t address;
    uint32_t expected;
    uint32_t mask;
    const char* what;
  };
  const tRegister registers[] = {
      {0, 0x0000, 0x00010002, ~0u, "version 1.2"},
      {0, 0x0004, 0x80000001, ~0u, "device mode: big-endian transmitter, UTF-8"},
      {0, 0x0008, 0x00000254, ~0u, "MAC high"},
      {0, 0x000C, 0x51000001, ~0u, "MAC low"},
      {0, 0x0024, 0xA9FE0101, ~0u, "current IP"},
      {0, 0x0938, 3000, ~0u, "heartbeat time-out"},
      {1, 0x0000, 0x00010002, ~0u, "version 1.2"},
      {1, 0x0004, 0x80000001, ~0u, "device mode"},
      {1, 0x0008, 0x0000001B, ~0u, "MAC high"},
      {1, 0x000C, 0x2C000007, ~0u, "MAC low"},
      {1, 0x0010, 0x00000007, ~0u, "IP configurations supported: persistent, DHCP, LLA"},
      {1, 0x0014, 0x00000006, ~0u, "IP configurations on: DHCP, LLA"},
      {1, 0x0024, 0xA9FE0102, ~0u, "current IP"},
      {1, 0x0034, 0xFFFF0000, ~0u, "current mask"},
      {1, 0x0044, 0x00000000, ~0u, "current gateway"},
      {1, 0x0600, 1, ~0u, "network interfaces"},
      {1, 0x064C, 0xA9FE4D01, ~0u, "persistent IP"},
      {1, 0x065C, 0xFFFF0000, ~0u, "persistent mask"},
      {1, 0x0900, 1, ~0u, "message channels"},
      {1, 0x0904, 1, ~0u, "stream channels"},
      {1, 0x0938, 2500, ~0u, "heartbeat time-out"},
      // arv-tool takes control when it opens a device: the register reads back its write.
      {1, 0x0A00, 0x00000002, ~0u, "control channel privilege (held by arv-tool)"},
      // The packet size is the low half; real cameras keep flag bits in the upper one.
      {1, 0x0D04, 1500, 0xFFFF, "stream packet size"},
  };
  for (int device = 0; device < 2; ++device) {
    std::vector<std::string> arguments = {"-a", CamNet::CameraAddress(device), "control"};
    for (const tRegister& r : registers) {
      if (r.device != device) continue;
      char name[24];
      std::snprintf(name, sizeof name, "R[0x%X]", r.address);
      arguments.push_back(name);
    }
    const tToolRun run = Arv(arguments);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::map<uint32_t, uint32_t> read;
    for (const std::string& line : Lines(run.out)) {
      unsigned address = 0, value = 0;
      if (std::sscanf(line.c_str(), "R[0x%x] = 0x%x", &address, &value) == 2)
        read[address] = value;
    }
    for (const tRegister& r : registers) {
      if (r.device != device) continue;
      ASSERT_TRUE(read.count(r.address)) << "cam" << device + 1 << " " << r.what << ":\n"
                                         << run.out << run.err;
      EXPECT_EQ(read[r.address] & r.mask, r.expected)
          << "cam" << device + 1 << " " << std::hex << r.address << " " << r.what;
    }
  }

  // The text registers, through arv-tool's standard device features.
  struct tText {
    int device;
    const char* feature;
    std::string expected;
  };
  const tText texts[] = {
      {0, "DeviceVendorName", cam1.manufacturer},
      {0, "DeviceModelName", cam1.model},
      {0, "DeviceVersion", "1.42.19000"},
      {0, "DeviceID", cam1.serial},
      {0, "DeviceManufacturerInfo", cam1.manufacturerInfo},
      {0, "DeviceUserID", ""},
      {1, "DeviceVendorName", "Kestrel Optics"},
      {1, "DeviceModelName", "KX-9 (GigE)"},
      {1, "DeviceVersion", "1.50.20000"},
      {1, "DeviceID", "KX9-0007"},
      {1, "DeviceManufacturerInfo", "KX-9|lab unit"},
      {1, "DeviceUserID", "line-4"},
  };
  for (int device = 0; device < 2; ++device) {
    std::vector<std::string> arguments = {"-a", CamNet::CameraAddress(device), "control"};
    for (const tText& t : texts)
      if (t.device == device) arguments.push_back(t.feature);
    const tToolRun run = Arv(arguments);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const tText& t : texts) {
      if (t.device != device) continue;
      // arv-tool prints "Name = value"; an empty text leaves the line ending in "= ".
      const std::string line = std::string(t.feature) + " = " + t.expected;
      bool found = false;
      for (const std::string& l : Lines(run.out)) {
        std::string trimmed = l;
        while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
        std::string want = line;
        while (!want.empty() && want.back() == ' ') want.pop_back();
        found = found || trimmed == want;
      }
      EXPECT_TRUE(found) << "cam" << device + 1 << ": no line \"" << line << "\" in\n"
                         << run.out << run.err;
    }
  }

  // The network settings as arv-tool reads them from the IP registers.
  const tToolRun network = Arv({"-a", CamNet::CameraAddress(1), "network"});
  ASSERT_EQ(network.exitCode, 0) << network.err;
  for (const char* line : {"Current IP: 169.254.1.2", "Current Mask: 255.255.0.0",
                           "Current Gateway: 0.0.0.0", "Persistent IP: 169.254.77.1",
                           "Persistent Mask: 255.255.0.0", "Persistent Gateway: 0.0.0.0"})
    EXPECT_TRUE(HasLine(network.out, line)) << line << " missing in\n" << network.out;
}

TEST_F(ArvToolTest, DownloadsTheFeatureDescriptionAsServed) {
  struct tCase {
    int device;
    std::string served;
  };
  const tCase cases[] = {{0, QuickProfile(0).featureXml}, {1, kestrelXml_}};
  for (const tCase& c : cases) {
    const tToolRun run = Arv({"-a", CamNet::CameraAddress(c.device), "genicam"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // arv-tool ends what it prints with one line end of its own.
    std::string text = run.out;
    ASSERT_FALSE(text.empty()) << "cam" << c.device + 1 << ": nothing downloaded\n" << run.err;
    ASSERT_EQ(text.back(), '\n');
    text.pop_back();
    size_t differs = 0;
    while (differs < text.size() && differs < c.served.size() && text[differs] == c.served[differs])
      ++differs;
    EXPECT_EQ(text.size(), c.served.size()) << "cam" << c.device + 1;
    EXPECT_TRUE(text == c.served) << "cam" << c.device + 1 << ": the download differs from byte "
                                  << differs << " of " << c.served.size() << "\n"
                                  << run.err;
  }
}

TEST_F(ArvToolTest, WritesUnderControlAndGivesControlBack) {
  const SimDeviceProfile cam1 = QuickProfile(0);
  const std::string address = CamNet::CameraAddress(0);
  const tToolRun write = Arv({"-a", address, "control", "Width=800", "DeviceUserID=bench-7"});
  ASSERT_EQ(write.exitCode, 0) << write.err;
  EXPECT_NE(write.out.find("Width = 800"), std::string::npos) << write.out << write.err;
  EXPECT_TRUE(HasLine(write.out, "DeviceUserID = bench-7")) << write.out << write.err;

  // The device took the writes, and arv-tool released control when it closed it.
  const json state = sim_->State("cam1");
  EXPECT_EQ(state["userName"], "bench-7");
  EXPECT_TRUE(state["privilege"]["holder"].is_null()) << state["privilege"].dump();
  EXPECT_EQ(state["privilege"]["value"], 0);

  // A second session reads every feature of the description through the device.
  const tToolRun values = Arv({"-a", address, "values"});
  ASSERT_EQ(values.exitCode, 0) << values.err;
  for (const std::string& item :
       {std::string("'Width' = 800"), std::string("'DeviceUserID' = 'bench-7'"),
        "'DeviceModelName' = '" + cam1.model + "'",
        "'DeviceSerialNumber' = '" + cam1.serial + "'", std::string("'GevHeartbeatTimeout' = 3000")})
    EXPECT_NE(values.out.find(item), std::string::npos) << item << " missing in\n" << values.out;
  EXPECT_EQ(values.out.find("error"), std::string::npos) << values.out;
}

}  // namespace
}  // namespace interop
