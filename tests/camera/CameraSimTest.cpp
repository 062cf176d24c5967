// The GigE camera object against tarnwick-camsim across the virtual camera
// network: opening in control, monitor and no-access modes, register and
// memory access, the version registers' choice of description, the camera's
// own description copied from its URL and memory into the current directory,
// attributes read and written by name, hostile description file names, frames
// through the looper, and a camera that goes away.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TqApi/Genicam/inc/TqGcDescriptionFile.h"
#include "TqApi/camera/cTqGigEGenicam.h"
#include "TqApi/gige/TqNet.h"
#include "TqApi/runtime/pTqThread.h"
#include "camera/TraceFile.h"
#include "tests/support/CamNet.h"
#include "tests/support/CamSim.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// Registers the TraceFileCleanup environment once for the whole test program. The pointer is kept
// only so the registration runs during static initialisation, and gtest owns the environment
// object from then on.
[[maybe_unused]] auto* const cleanup = ::testing::AddGlobalTestEnvironment(new TraceFileCleanup);

// Gives the IPv4 address, in host byte order, of simulator camera `index`. Index 0 is the first
// entry of a devices list, so in the table-driven tests case i is camera i.
uint32_t CamAddress(int index) {
  return 0xA9FE0101u + uint32_t(index);  // 169.254.1.(index + 1)
}
// Builds the MAC of camera `index` from a fixed high word and a low word that counts up. Index 0
// gives 02:54:51:00:00:01, the value the attribute test expects from DeviceEthAddress.
uMacAddress CamMac(int index) {
  return uMacAddress::FromWords(0x0254, 0x51000001u + uint32_t(index));
}

// Reads the whole file as bytes. If the file is missing or unreadable the result is an empty
// string, not an exception, so comparisons against it fail as ordinary test failures.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Calls f every 10 ms until it returns true, or returns false once `limit` has passed. f always
// runs at least once, even with a zero limit.
template <typename F>
bool Eventually(F f, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!f()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A description of the simulator's feature registers (0x13000, 16 words)
// that uses every kind of feature the engine knows.
const char* const testDescription = R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="VG_Test" VendorName="Vantrel" StandardNameSpace="GEV"
    SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0"
    MajorVersion="1" MinorVersion="0" SubMinorVersion="0">
  <Category Name="Root"><pFeature>ImageFormat</pFeature><pFeature>Acquisition</pFeature>
    <pFeature>DeviceUserID</pFeature></Category>
  <Category Name="ImageFormat"><pFeature>Width</pFeature><pFeature>ReverseX</pFeature>
    <pFeature>Gamma</pFeature></Category>
  <Category Name="Acquisition"><pFeature>ExposureMs</pFeature><pFeature>TriggerMode</pFeature>
    <pFeature>TriggerSoftware</pFeature><pFeature>Gain</pFeature></Category>
  <Integer Name="Width"><pValue>WidthReg</pValue><Min>8</Min><Max>4096</Max><Inc>8</Inc></Integer>
  <IntReg Name="WidthReg"><Address>0x13000</Address><Length>4</Length><AccessMode>RW</AccessMode>
    <pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
  <Converter Name="ExposureMs"><FormulaTo>FROM * 1000</FormulaTo><FormulaFrom>TO / 1000</FormulaFrom>
    <pValue>ExposureReg</pValue><Min>0.01</Min><Max>1000</Max></Converter>
  <IntReg Name="ExposureReg"><Address>0x13008</Address><Length>4</Length><AccessMode>RW</AccessMode>
    <pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
  <Integer Name="Gain"><pValue>GainReg</pValue><Min>0</Min><Max>100</Max></Integer>
  <IntReg Name="GainReg"><Address>0x1300C</Address><Length>4</Length><AccessMode>RW</AccessMode>
    <pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
  <Enumeration Name="TriggerMode"><EnumEntry Name="Off"><Value>0</Value></EnumEntry>
    <EnumEntry Name="On"><Value>1</Value></EnumEntry><pValue>TriggerBit</pValue></Enumeration>
  <MaskedIntReg Name="TriggerBit"><Address>0x13010</Address><Length>4</Length>
    <AccessMode>RW</AccessMode><pPort>Device</pPort><Bit>31</Bit><Endianess>BigEndian</Endianess>
  </MaskedIntReg>
  <Command Name="TriggerSoftware"><pValue>TriggerReg</pValue><CommandValue>1</CommandValue></Command>
  <IntReg Name="TriggerReg"><Address>0x13014</Address><Length>4</Length><AccessMode>RW</AccessMode>
    <pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
  <FloatReg Name="Gamma"><Address>0x13018</Address><Length>4</Length><AccessMode>RW</AccessMode>
    <pPort>Device</pPort><Endianess>BigEndian</Endianess></FloatReg>
  <Boolean Name="ReverseX"><pValue>ReverseReg</pValue></Boolean>
  <IntReg Name="ReverseReg"><Address>0x1301C</Address><Length>4</Length><AccessMode>RW</AccessMode>
    <pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
  <StringReg Name="DeviceUserID"><Address>0xE8</Address><Length>16</Length><AccessMode>RW</AccessMode>
    <pPort>Device</pPort></StringReg>
  <Port Name="Device"/>
</RegisterDescription>
)";

// One camera object over its own control session, as the registry makes it.
struct Camera {
  // Builds the control session to the camera's GVCP port first, then the camera object over it.
  // The camera object only gets the raw pointer; this struct owns both.
  Camera(uint32_t address, const uMacAddress& mac, const uMacAddress& adapter) {
    session = std::make_unique<cTqGigESession>(uSocketAddress::Make(GvcpPort, address), mac,
                                               adapter, nullptr);
    camera = std::make_unique<cTqGigEGenicam>(session.get());
  }
  // Closes under the camera's own lock, as every Open and Close in this file does, and only if the
  // camera is still open.
  ~Camera() {
    if (camera->IsOpen()) {
      cTqAutoLock hold(*camera);
      camera->Close();
    }
    // The session goes first: its controller's thread may still report to
    // the camera.
    session.reset();
    camera.reset();
  }
  // Passes `access` through unchanged. The tests use 0 to ask for control, AccessMonitor,
  // AccessNoControl, and 24, the mode with neither monitoring nor control.
  StatusCode Open(uint32_t access) {
    cTqAutoLock hold(*camera);
    return camera->Open(access);
  }
  StatusCode Close() {
    cTqAutoLock hold(*camera);
    return camera->Close();
  }
  // Gives direct, unlocked access to the camera object. Each test takes cTqAutoLock itself around
  // calls that need it.
  cTqGigEGenicam* operator->() { return camera.get(); }

  std::unique_ptr<cTqGigESession> session;
  std::unique_ptr<cTqGigEGenicam> camera;
};

class CameraSimTest : public ::testing::Test {
 protected:
  // Skips every test, giving the reason, when the virtual camera network is unavailable. `work`
  // records the starting directory, where cameras copy their descriptions, before any test changes
  // directory.
  void SetUp() override {
    if (auto why = CamNet::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    work = fs::current_path();
  }
  // Releases in the reverse order of Start: cameras and their sessions, then the host scope, the
  // simulator and the network. `work` is empty when SetUp skipped, so nothing is deleted in that
  // case.
  void TearDown() override {
    cameras.clear();
    scope.reset();
    sim.reset();
    net.reset();
    // The descriptions the cameras copied here.
    if (!work.empty())
      for (const char* name : {"tarnwick-sim.xml", "vg-test.xml"}) fs::remove(work / name);
    if (!scratch.empty()) fs::remove_all(scratch);
  }
  // `devices`: the devices file's list, or null for one quick camera.
  void Start(const json& devices) {
    // A null `devices` starts one camera with `--cameras 1`. Otherwise there is one camera per
    // array entry, written to devices.json as {"devices": [...]} for the simulator to read.
    const int count = devices.is_null() ? 1 : int(devices.size());
    net = std::make_unique<CamNet>(count);
    std::vector<std::string> arguments = {"--skip-boot"};
    if (devices.is_null()) {
      arguments.insert(arguments.end(), {"--cameras", "1"});
      sim = std::make_unique<CamSim>(*net, arguments);
    } else {
      // The pid in the name keeps concurrent test processes apart. WriteScratch may already have
      // made this same directory, in which case create_directories does nothing.
      scratch = fs::temp_directory_path() / ("tarnwick-camtest-" + std::to_string(::getpid()));
      fs::create_directories(scratch);
      const fs::path file = scratch / "devices.json";
      // The temporary ofstream is destroyed at the end of this statement, so the file is flushed
      // and closed before CamSim reads it.
      std::ofstream(file) << json{{"devices", devices}}.dump(2);
      arguments.insert(arguments.end(), {"--devices", file.string()});
      sim = std::make_unique<CamSim>(*net, arguments);
    }
    // Waits up to 5 s per camera for "running" mode and prints the simulator's output on failure.
    // A failed ASSERT here only returns from Start; the calling test carries on and fails on its
    // own checks.
    for (int i = 0; i < count; ++i)
      ASSERT_TRUE(sim->WaitForMode(i, "running", 5000ms)) << sim->Output();
    // The host scope is made only after all cameras run. `adapter` is the local interface that
    // reaches camera 0, and every Camera made by Make gets that adapter.
    scope = std::make_unique<CamNet::HostScope>(*net);
    ASSERT_TRUE(AdapterForDestination(CamAddress(0), adapter));
  }
  // Each call makes a fresh session and camera object, even for an index already used. This is how
  // one test opens the same camera as several clients. The reference stays valid because the
  // vector holds unique_ptrs.
  Camera& Make(int index) {
    cameras.push_back(std::make_unique<Camera>(CamAddress(index), CamMac(index), adapter));
    return *cameras.back();
  }
  // Creates the scratch directory on first use, with the same pid-based name Start uses, and
  // returns the full path of the written file.
  fs::path WriteScratch(const std::string& name, const std::string& text) {
    if (scratch.empty()) {
      scratch = fs::temp_directory_path() / ("tarnwick-camtest-" + std::to_string(::getpid()));
      fs::create_directories(scratch);
    }
    std::ofstream(scratch / name, std::ios::binary) << text;
    return scratch / name;
  }

  std::unique_ptr<CamNet> net;
  std::unique_ptr<CamSim> sim;
  std::unique_ptr<CamNet::HostScope> scope;
  uMacAddress adapter;
  fs::path work;
  fs::path scratch;
  std::vector<std::unique_ptr<Camera>> cameras;
};

// Builds the "address:port" text the simulator reports as privilege holder, from the host address
// and this session's local port.
std::string HostPeer(cTqGigESession& session) {
  return std::string(CamNet::kHostAddress) + ":" + std::to_string(session.GetLocalPort());
}

TEST_F(CameraSimTest, OpensInControlMonitorAndNoAccessModes) {
  Start(nullptr);
  Camera& control = Make(0);
  // Open(0) asks for control. The simulator then names this session's address and port as the
  // holder, and the camera's own description is in use.
  ASSERT_EQ(control.Open(0), StatusOk);
  EXPECT_TRUE(control->IsReadWrite());
  EXPECT_EQ(sim->State("cam1")["privilege"]["holder"], HostPeer(*control.session));
  EXPECT_EQ(control->GetSource(), cTqGigEGenicam::SourceCamera);
  {
    cTqAutoLock hold(*control.camera);
    // The library attribute GvcpRetries and MulticastEnable answer alongside the camera's Width
    // while this object holds control.
    EXPECT_EQ(control->AttrExists("Width"), StatusOk);
    EXPECT_EQ(control->AttrExists("GvcpRetries"), StatusOk);
    EXPECT_EQ(control->AttrIsFaulty("MulticastEnable"), StatusOk);
  }

  // Another host's control: control refused, monitoring allowed.
  Camera& monitor = Make(0);
  // A second session to the same camera is refused control with StatusInUse. The failed open
  // leaves the object closed, so the same object can then open as a monitor.
  EXPECT_EQ(monitor.Open(0), StatusInUse);
  EXPECT_FALSE(monitor->IsOpen());
  ASSERT_EQ(monitor.Open(pTqRawCamera::AccessMonitor), StatusOk);
  EXPECT_FALSE(monitor->IsReadWrite());
  {
    cTqAutoLock hold(*monitor.camera);
    uint32_t width = 0;
    EXPECT_EQ(monitor->AttrGetValue("Width", width), StatusOk);
    // 640 is the width the simulator starts with. The plain open below reads the same value
    // straight from register 0x13000.
    EXPECT_EQ(width, 640u);
    // Only a controlling host writes; multicast exists only for it.
    EXPECT_EQ(monitor->AttrSetValue("Width", uint32_t{800}), StatusProtected);
    EXPECT_EQ(monitor->AttrIsFaulty("MulticastEnable"), StatusNotSupported);
  }

  // Neither monitor nor control, as the IP configuration functions open.
  Camera& plain = Make(0);
  // Mode 24 loads no description: the attribute count is 0 (it starts at 9 to show it was
  // overwritten) and Width is StatusNoDevice, yet raw register reads still work.
  ASSERT_EQ(plain.Open(24), StatusOk);
  EXPECT_FALSE(plain->IsReadWrite());
  EXPECT_EQ(plain->GetSource(), cTqGigEGenicam::SourceNone);
  {
    cTqAutoLock hold(*plain.camera);
    uint32_t count = 9, value = 0;
    EXPECT_EQ(plain->AttrsCount(count), StatusOk);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(plain->AttrExists("Width"), StatusNoDevice);
    EXPECT_EQ(plain->RegisterRead(0x13000, value), StatusOk);
    EXPECT_EQ(value, 640u);
  }
  Camera& noControl = Make(0);
  // Unlike mode 24, AccessNoControl still takes its description from the camera.
  ASSERT_EQ(noControl.Open(pTqRawCamera::AccessNoControl), StatusOk);
  EXPECT_EQ(noControl->GetSource(), cTqGigEGenicam::SourceCamera);

  // Closing the controlling session releases the privilege, so the simulator's holder becomes
  // null.
  ASSERT_EQ(control.Close(), StatusOk);
  EXPECT_TRUE(sim->State("cam1")["privilege"]["holder"].is_null());
  EXPECT_FALSE(control->IsOpen());

  // A camera this host cannot address opens only without monitoring or control.
  cameras.push_back(std::make_unique<Camera>(LimitedBroadcast, CamMac(0), adapter));
  Camera& far = *cameras.back();
  EXPECT_EQ(far.Open(0), StatusNoContact);
  EXPECT_EQ(far.Open(pTqRawCamera::AccessMonitor), StatusNoContact);
  EXPECT_EQ(far.Open(24), StatusOk);
}

TEST_F(CameraSimTest, RegistersAndMemory) {
  Start(nullptr);
  Camera& cam = Make(0);
  ASSERT_EQ(cam.Open(0), StatusOk);
  cTqAutoLock hold(*cam.camera);
  uint32_t value = 0;
  ASSERT_EQ(cam->RegisterWrite(0x13004, 0x12345678u), StatusOk);
  ASSERT_EQ(cam->RegisterRead(0x13004, value), StatusOk);
  EXPECT_EQ(value, 0x12345678u);
  // A masked write replaces only the bits set in the mask 0x00FF0000, so 0x12345678 becomes
  // 0x12AB5678.
  ASSERT_EQ(cam->RegisterWrite(0x13004, 0x00AB0000u, 0x00FF0000u), StatusOk);
  ASSERT_EQ(cam->RegisterRead(0x13004, value), StatusOk);
  EXPECT_EQ(value, 0x12AB5678u);
  EXPECT_EQ(cam->RegisterExists(0x13004), StatusOk);
  // The simulator has no register at 0x7FFF0 and refuses writes at 0x0934.
  EXPECT_EQ(cam->RegisterExists(0x7FFF0), StatusNoDevice);
  EXPECT_EQ(cam->RegisterWrite(0x0934, 0u), StatusProtected);
  EXPECT_EQ(cam->Ping(), StatusOk);

  // More registers than one request carries: the configuration block, twice over.
  std::vector<uint32_t> addresses(200), values(200);
  // The 200 addresses cycle over 64 words from 0xF000, so entries i and i+64 read the same
  // register. For example, values[4] and values[68] both come from 0xF010. `done` counts the
  // registers read.
  for (uint32_t i = 0; i < 200; ++i) addresses[i] = 0xF000 + 4 * (i % 64);
  uint32_t done = 0;
  ASSERT_EQ(cam->RegistersRead(200, addresses.data(), values.data(), done), StatusOk);
  EXPECT_EQ(done, 200u);
  EXPECT_EQ(values[4], 2152u);  // base part number
  EXPECT_EQ(values[68], 2152u);
  EXPECT_EQ(values[71], 42u);  // serial number

  // More memory than one request carries: the description behind the URL,
  // which the camera object copied into the current directory at opening.
  const std::string copied = ReadFile(work / cam->GetDescriptionFile());
  ASSERT_GT(copied.size(), 1100u);
  std::vector<char> memory(1100);
  ASSERT_EQ(cam->MemoryRead(0x100000, memory.data(), 1100), StatusOk);
  EXPECT_EQ(std::string(memory.begin(), memory.end()), copied.substr(0, 1100));

  std::vector<uint8_t> out(64), in(64);
  for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(i * 7);
  uint32_t written = 0;
  // Writes 64 bytes over 0x13000..0x1303F and reads them back. Each byte is i*7 truncated, e.g.
  // out[40] = 280 mod 256 = 24. This also overwrites the width register, so it comes last.
  ASSERT_EQ(cam->MemoryWrite(0x13000, out.data(), 64, &written), StatusOk);
  EXPECT_EQ(written, 64u);
  ASSERT_EQ(cam->MemoryRead(0x13000, in.data(), 64), StatusOk);
  EXPECT_EQ(in, out);
}

TEST_F(CameraSimTest, VersionRegistersChooseTheDescription) {
  // Each case gives the simulator device settings, the expected description source, whether an
  // upgrade is reported, and whether CameraName can be written. Cases become devices in order, so
  // case i is camera i.
  struct Case {
    json device;
    cTqGigEGenicam::Source source;
    bool upgrade;
    bool nameWritable;
  };
  auto firmware = [](const char* version) { return json{{"version", version}}; };
  // Firmware 1.42.19000, and 1.37.0 with description version 1.28.9, use the camera's description.
  // The others use the built-in one; of those, description versions 1.29.0 and 2.0.0 with firmware
  // 1.42.0 also flag an upgrade.
  const std::vector<Case> cases = {
      {{{"firmware", firmware("1.42.19000")}}, cTqGigEGenicam::SourceCamera, false, true},
      {{{"firmware", firmware("1.37.0")}, {"descriptionVersion", "1.28.9"}},
       cTqGigEGenicam::SourceCamera,
       false,
       true},
      {{{"firmware", firmware("0.9.1")}}, cTqGigEGenicam::SourceBuiltIn, false, false},
      {{{"firmware", firmware("1.29.0")}}, cTqGigEGenicam::SourceBuiltIn, false, false},
      {{{"firmware", firmware("1.30.0")}}, cTqGigEGenicam::SourceBuiltIn, false, true},
      {{{"firmware", firmware("1.36.5")}}, cTqGigEGenicam::SourceBuiltIn, false, true},
      {{{"firmware", firmware("1.42.0")}, {"descriptionVersion", "1.29.0"}},
       cTqGigEGenicam::SourceBuiltIn,
       true,
       true},
      {{{"firmware", firmware("1.42.0")}, {"descriptionVersion", "2.0.0"}},
       cTqGigEGenicam::SourceBuiltIn,
       true,
       true},
      {{{"versionRegisters", false}}, cTqGigEGenicam::SourceBuiltIn, false, false},
  };
  json devices = json::array();
  for (const Case& c : cases) devices.push_back(c.device);
  Start(devices);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.device.dump());
    Camera& cam = Make(int(i));
    ASSERT_EQ(cam.Open(0), StatusOk);
    cTqAutoLock hold(*cam.camera);
    EXPECT_EQ(cam->GetSource(), c.source);
    EXPECT_EQ(cam->IsUpgradeRequired(), c.upgrade);
    // Camera-sourced cases copy the description as tarnwick-sim.xml and have no
    // TqAPIUpgradeRequired. The loop continues here so the built-in checks below are skipped.
    if (c.source == cTqGigEGenicam::SourceCamera) {
      EXPECT_EQ(cam->AttrExists("Width"), StatusOk);
      EXPECT_EQ(cam->AttrExists("TqAPIUpgradeRequired"), StatusNoDevice);
      EXPECT_EQ(cam->GetDescriptionFile(), "tarnwick-sim.xml");
      continue;
    }
    // With the built-in description there is no file name and Width is unknown, yet CameraName,
    // ModelName and TqAPIUpgradeRequired exist.
    EXPECT_EQ(cam->AttrExists("Width"), StatusNoDevice);
    EXPECT_EQ(cam->GetDescriptionFile(), "");
    tTqAttrInfo info{};
    ASSERT_EQ(cam->AttrGetInfo("CameraName", info), StatusOk);
    EXPECT_EQ((info.flags & TqAttrFlagWrite) != 0, c.nameWritable);
    ASSERT_EQ(cam->AttrGetInfo("TqAPIUpgradeRequired", info), StatusOk);
    // The upgrade attribute is visible at beginner level only when an upgrade is required;
    // otherwise it is invisible.
    EXPECT_EQ(info.visibility, c.upgrade ? uint32_t{TqAttrBeginner} : uint32_t{TqAttrInvisible});
    char entry[8] = {};
    ASSERT_EQ(cam->AttrGetValue("TqAPIUpgradeRequired", TqAttrEnum, entry, sizeof entry, nullptr),
              StatusOk);
    EXPECT_STREQ(entry, c.upgrade ? "Yes" : "No");
    char model[32] = {};
    ASSERT_EQ(cam->AttrGetValue("ModelName", TqAttrString, model, sizeof model, nullptr), StatusOk);
    EXPECT_STREQ(model, "VG-2152 (GigE)");
    if (c.nameWritable) {
      // The simulator keeps a written CameraName as device i's userName. State is looked up by
      // index here and by name ("cam1") elsewhere.
      ASSERT_EQ(cam->AttrSetValue("CameraName", TqAttrString, "bench left"), StatusOk);
      EXPECT_EQ(sim->State(int(i))["userName"], "bench left");
    } else {
      EXPECT_EQ(cam->AttrSetValue("CameraName", TqAttrString, "bench left"), StatusProtected);
    }
  }
}

TEST_F(CameraSimTest, AttributesByNameOverTheCamerasOwnDescription) {
  // The test description is written to scratch before Start, and the simulator serves it under the
  // name vg-test.xml.
  const fs::path xml = WriteScratch("features.xml", testDescription);
  Start(json::array({{{"featureXml", xml.string()}, {"featureXmlName", "vg-test.xml"}}}));
  Camera& cam = Make(0);
  // A left-over copy is removed so the file compared below must come from this open.
  fs::remove(work / "vg-test.xml");
  // Lines counts only trace output written after this mark, and only when tracing is on.
  const size_t mark = TraceMark();
  ASSERT_EQ(cam.Open(0), StatusOk);
  EXPECT_EQ(cam->GetDescriptionFile(), "vg-test.xml");
  if (TraceOn()) {
    EXPECT_EQ(Lines("<T>", "XML file is vg-test.xml", mark), 1);
  }
  EXPECT_EQ(ReadFile(work / "vg-test.xml"), std::string(testDescription));

  cTqAutoLock hold(*cam.camera);
  uint32_t value = 0;
  // Written by name, seen in the register; written in the register, seen by name.
  ASSERT_EQ(cam->AttrSetValue("Width", uint32_t{1024}), StatusOk);
  ASSERT_EQ(cam->RegisterRead(0x13000, value), StatusOk);
  EXPECT_EQ(value, 1024u);
  ASSERT_EQ(cam->RegisterWrite(0x13000, 2048u), StatusOk);
  ASSERT_EQ(cam->AttrGetValue("Width", value), StatusOk);
  EXPECT_EQ(value, 2048u);
  // Width runs from 8 in steps of 8, so 1025 is rejected while 1024 and 2048 fit.
  EXPECT_EQ(cam->AttrSetValue("Width", uint32_t{1025}), StatusRejected);
  uint32_t min = 0, max = 0;
  ASSERT_EQ(cam->AttrGetRange("Width", min, max), StatusOk);
  EXPECT_EQ(min, 8u);
  EXPECT_EQ(max, 4096u);

  // ExposureMs is a converter with FormulaTo FROM * 1000, so 2.5 ms is written to ExposureReg as
  // 2500.
  ASSERT_EQ(cam->AttrSetValue("ExposureMs", 2.5f), StatusOk);
  ASSERT_EQ(cam->RegisterRead(0x13008, value), StatusOk);
  EXPECT_EQ(value, 2500u);
  ASSERT_EQ(cam->AttrSetValue("Gain", int64_t{42}), StatusOk);
  ASSERT_EQ(cam->RegisterRead(0x1300C, value), StatusOk);
  EXPECT_EQ(value, 42u);
  // The register is preset with only its lowest bit clear. Setting TriggerMode On must set just
  // that bit, giving all ones, which shows bit 31 of this big-endian register is the lowest bit
  // and the other bits are kept.
  ASSERT_EQ(cam->RegisterWrite(0x13010, 0xFFFFFFFEu), StatusOk);
  ASSERT_EQ(cam->AttrSetValue("TriggerMode", TqAttrEnum, "On"), StatusOk);
  ASSERT_EQ(cam->RegisterRead(0x13010, value), StatusOk);
  EXPECT_EQ(value, 0xFFFFFFFFu);
  char entries[32] = {};
  // An enumeration's range is its entry names joined by commas.
  ASSERT_EQ(cam->AttrGetRange("TriggerMode", entries, sizeof entries, nullptr), StatusOk);
  EXPECT_STREQ(entries, "Off,On");
  // The command writes its CommandValue, 1, to TriggerReg.
  ASSERT_EQ(cam->AttrInvoke("TriggerSoftware"), StatusOk);
  ASSERT_EQ(cam->RegisterRead(0x13014, value), StatusOk);
  EXPECT_EQ(value, 1u);
  ASSERT_EQ(cam->AttrSetValue("Gamma", 0.45f), StatusOk);
  float gamma = 0;
  ASSERT_EQ(cam->AttrGetValue("Gamma", gamma), StatusOk);
  EXPECT_FLOAT_EQ(gamma, 0.45f);
  ASSERT_EQ(cam->AttrSetValue("ReverseX", true), StatusOk);
  bool reverse = false;
  ASSERT_EQ(cam->AttrGetValue("ReverseX", reverse), StatusOk);
  EXPECT_TRUE(reverse);
  ASSERT_EQ(cam->AttrSetValue("DeviceUserID", TqAttrString, "bench right"), StatusOk);
  EXPECT_EQ(sim->State("cam1")["userName"], "bench right");
  // "bench right" needs 12 bytes with its terminator but the buffer holds 8. The read fails with
  // StatusArgument and reports the needed size in `size`.
  char text[8] = {};
  uint32_t size = 0;
  EXPECT_EQ(cam->AttrGetValue("DeviceUserID", TqAttrString, text, sizeof text, &size),
            StatusArgument);
  EXPECT_EQ(size, 12u);
  const char* path = nullptr;
  // The path is the category chain below Root; TriggerSoftware sits in Acquisition.
  ASSERT_EQ(cam->AttrGetPath("TriggerSoftware", path), StatusOk);
  EXPECT_STREQ(path, "/Acquisition");

  // The library's own settings of this camera.
  struct TextCase {
    const char* name;
    std::string value;
  };
  // The library's address attributes read as text and refuse writes.
  for (const TextCase& c :
       {TextCase{"DeviceIPAddress", "169.254.1.1"}, TextCase{"HostIPAddress", CamNet::kHostAddress},
        TextCase{"DeviceEthAddress", "02:54:51:00:00:01"},
        TextCase{"HostEthAddress", adapter.ToText()}}) {
    char buffer[32] = {};
    ASSERT_EQ(cam->AttrGetValue(c.name, TqAttrString, buffer, sizeof buffer, nullptr), StatusOk);
    EXPECT_EQ(buffer, c.value) << c.name;
    EXPECT_EQ(cam->AttrSetValue(c.name, TqAttrString, "x"), StatusProtected);
  }
  // GvcpRetries goes straight to the session's retry count; 101 is rejected.
  ASSERT_EQ(cam->AttrSetValue("GvcpRetries", uint32_t{5}), StatusOk);
  EXPECT_EQ(cam.session->GetRetries(), 5u);
  EXPECT_EQ(cam->AttrSetValue("GvcpRetries", uint32_t{101}), StatusRejected);
  uint32_t interval = 0, after = 0;
  // HeartbeatInterval reads the session's current heartbeat period.
  ASSERT_EQ(cam->AttrGetValue("HeartbeatInterval", interval), StatusOk);
  EXPECT_EQ(interval, cam.session->GetHeartbeatPeriod());
  // A time-out below the period makes the controller work out a new one.
  ASSERT_EQ(cam->AttrSetValue("HeartbeatTimeout", uint32_t{3000}), StatusOk);
  EXPECT_EQ(cam.session->GetHeartbeatTimeout(), 3000u);
  // The new time-out also reaches the camera, as the simulator's privilege state shows.
  EXPECT_EQ(sim->State("cam1")["privilege"]["heartbeatTimeoutMs"], 3000);
  // The interval follows the time-out: its cached value was dropped.
  ASSERT_EQ(cam->AttrGetValue("HeartbeatInterval", after), StatusOk);
  EXPECT_EQ(after, cam.session->GetHeartbeatPeriod());
  EXPECT_NE(after, interval);
  ASSERT_EQ(cam->AttrSetValue("GvspResendPercent", 12.5f), StatusOk);
  float percent = 0;
  ASSERT_EQ(cam->AttrGetValue("GvspResendPercent", percent), StatusOk);
  EXPECT_EQ(percent, 12.5f);
  // The buffer count is an enumeration whose entry names are numbers, so it is set by the name
  // "2048".
  ASSERT_EQ(cam->AttrSetValue("GvspSocketBuffersCount", TqAttrEnum, "2048"), StatusOk);
  ASSERT_EQ(cam->AttrSetValue("MulticastIPAddress", TqAttrString, "239.1.2.3"), StatusOk);
  // The multicast address must be dotted IPv4 text; other text is rejected.
  EXPECT_EQ(cam->AttrSetValue("MulticastIPAddress", TqAttrString, "nowhere"), StatusRejected);
  uint32_t packet = 0;
  ASSERT_EQ(cam->AttrGetValue("PacketSize", packet), StatusOk);
  EXPECT_EQ(packet, 1500u);  // what the camera's stream channel reported
}

TEST_F(CameraSimTest, HostileDescriptionNamesStayPlainNamesHere) {
  // Descriptions are copied into the current directory, so the test moves into work/hostile to
  // count and find them there.
  const fs::path sub = work / "hostile";
  fs::create_directories(sub);
  // The descriptions land in a directory of their own, whatever happens here.
  struct Back {
    fs::path to;
    ~Back() { fs::current_path(to); }
  } back{work};
  fs::current_path(sub);
  struct Case {
    std::string given;
    std::string local;  // empty: refused
  };
  // A pid-named temporary directory that only this test uses.
  const fs::path absoluteTarget =
      fs::temp_directory_path() / ("tarnwick-abs-" + std::to_string(::getpid())) / "abs.xml";
  fs::create_directories(absoluteTarget.parent_path());
  // Kept so the end of the test can show the file was not changed.
  const std::string passwdBefore = ReadFile("/etc/passwd");
  // Each case maps the name the camera offers to the expected local copy. Directories and a
  // leading dot are dropped, spaces and *<| removed, and 90 n's cut to 60 plus ".xml". An empty
  // local name means the open must fail.
  const std::vector<Case> cases = {
      // An absolute path the test owns comes first: if it were followed, the
      // test stops before /etc/passwd is offered.
      {absoluteTarget.string(), "abs.xml"},
      {"../x.xml", "x.xml"},
      {"/etc/passwd", "passwd"},
      {".hidden", "hidden"},
      {"we ird*na<me|.xml", "weirdname.xml"},
      {std::string(90, 'n') + ".xml", std::string(60, 'n') + ".xml"},
      {"../..", ""},
      {"odd?name.xml", ""},         // a query starts where the name should
      {std::string(130, 'l'), ""},  // the location no longer fits the register
  };
  json devices = json::array();
  for (const Case& c : cases) devices.push_back({{"featureXmlName", c.given}});
  Start(devices);
  // Stale copies are removed so each expected file must be created by this run. x.xml must not
  // appear in `work` either.
  for (const Case& c : cases)
    if (!c.local.empty()) fs::remove(sub / c.local);
  fs::remove(work / "x.xml");

  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.given);
    // The entry count before opening lets a refused open be shown to create no file.
    const auto before = std::distance(fs::directory_iterator(sub), fs::directory_iterator());
    Camera& cam = Make(int(i));
    if (c.local.empty()) {
      // A refused name fails the open with StatusPlatformFailure and leaves both the camera and
      // its session closed.
      EXPECT_EQ(cam.Open(0), StatusPlatformFailure);
      EXPECT_FALSE(cam->IsOpen());
      EXPECT_FALSE(cam.session->IsOpen());
      EXPECT_EQ(std::distance(fs::directory_iterator(sub), fs::directory_iterator()), before);
      continue;
    }
    ASSERT_EQ(cam.Open(0), StatusOk);
    EXPECT_EQ(cam->GetDescriptionFile(), c.local);
    EXPECT_TRUE(fs::is_regular_file(sub / c.local));
    // Over 1000 bytes shows the whole description landed, not an empty file.
    EXPECT_GT(fs::file_size(sub / c.local), 1000u);
    if (i == 0) {
      ASSERT_FALSE(fs::exists(absoluteTarget)) << "the camera chose a path outside";
    }
    cTqAutoLock hold(*cam.camera);
    EXPECT_EQ(cam->AttrExists("Width"), StatusOk);
  }
  EXPECT_FALSE(fs::exists(work / "x.xml"));
  EXPECT_EQ(ReadFile("/etc/passwd"), passwdBefore);
  fs::remove_all(sub);
  fs::remove_all(absoluteTarget.parent_path());
}

// Shared between the test thread and FrameDone. doneLock guards doneFrames, waitInCallback is
// atomic, and callbackCamera is set only while the test wants a callback to try waiting.
std::mutex doneLock;
std::vector<void*> doneFrames;
std::atomic<StatusCode> waitInCallback{0};
cTqGigEGenicam* callbackCamera = nullptr;

// When callbackCamera is set, the callback locks the camera and calls WaitForFrameDone from inside
// itself, storing the status the test checks. Each call then records its frame under doneLock.
void FrameDone(void* frame) {
  if (callbackCamera != nullptr) {
    callbackCamera->Lock();
    waitInCallback = callbackCamera->WaitForFrameDone(frame, 100);
    callbackCamera->Unlock();
  }
  std::lock_guard<std::mutex> hold(doneLock);
  doneFrames.push_back(frame);
}

TEST_F(CameraSimTest, FramesCompleteThroughTheLooperAndCallbacksMustNotWait) {
  Start(nullptr);
  Camera& cam = Make(0);
  ASSERT_EQ(cam.Open(0), StatusOk);
  const size_t mark = TraceMark();
  int frames[4] = {};
  {
    std::lock_guard<std::mutex> hold(doneLock);
    doneFrames.clear();
  }
  // The lock is held through capture start, queuing and the first wait. The receiver thread marks
  // frame 0 filled 100 ms in, while this thread is inside WaitForFrameDone with a 5000 ms limit.
  cam->Lock();
  ASSERT_EQ(cam->CaptureStart(2), StatusOk);
  for (int& f : frames) ASSERT_EQ(cam->EnqueueFrame(&f, FrameDone), StatusOk);
  std::thread receiver([&] {
    std::this_thread::sleep_for(100ms);
    cam->FrameFilled(&frames[0]);
  });
  EXPECT_EQ(cam->WaitForFrameDone(&frames[0], 5000), StatusOk);
  receiver.join();

  // Set before frame 1 is filled, so frame 1's callback tries to wait. The Unlock that follows
  // lets the callback's own Lock proceed.
  callbackCamera = cam.camera.get();
  ASSERT_EQ(cam->FrameFilled(&frames[1]), StatusOk);
  cam->Unlock();
  EXPECT_TRUE(Eventually(
      [] {
        std::lock_guard<std::mutex> hold(doneLock);
        return doneFrames.size() == 2;
      },
      5000ms));
  callbackCamera = nullptr;
  // A wait from inside a frame callback gives StatusState, and with tracing on the deadlock
  // warning is reported once.
  EXPECT_EQ(waitInCallback.load(), StatusState);
  if (TraceOn()) {
    EXPECT_EQ(
        Reports("Deadlock!  You cannot call this TqAPI function from your frame callback.", mark),
        1);
  }
  // Closing with two frames queued reports them and gives control back.
  ASSERT_EQ(cam.Close(), StatusOk);
  {
    std::lock_guard<std::mutex> hold(doneLock);
    EXPECT_EQ(doneFrames, (std::vector<void*>{&frames[0], &frames[1], &frames[2], &frames[3]}));
  }
  EXPECT_TRUE(sim->State("cam1")["privilege"]["holder"].is_null());
}

// Records event codes passed to the observer callback under a mutex. Events returns a copy, so the
// test can read it while events may still arrive.
struct EventRecorder : pTqCameraObserver {
  void HandleCameraEvent(pTqRawCamera*, uint32_t event, uintptr_t) override {
    std::lock_guard<std::mutex> hold(lock);
    events.push_back(event);
  }
  std::vector<uint32_t> Events() {
    std::lock_guard<std::mutex> hold(lock);
    return events;
  }
  std::mutex lock;
  std::vector<uint32_t> events;
};

TEST_F(CameraSimTest, AnUnpluggedCameraIsReportedAndAnswersEight) {
  Start(nullptr);
  Camera& cam = Make(0);
  // The recorder is attached before Open, so events from the whole session are recorded.
  EventRecorder events;
  cam->SetObserver(&events);
  ASSERT_EQ(cam.Open(0), StatusOk);
  {
    cTqAutoLock hold(*cam.camera);
    ASSERT_EQ(cam->CaptureStart(2), StatusOk);
  }
  // The simulator removes cam1 from the network. The library notices this on its own; up to 15 s
  // is allowed.
  ASSERT_EQ(sim->Control({{"cmd", "unplug"}, {"device", "cam1"}})["ok"], true);
  ASSERT_TRUE(Eventually([&] { return !cam->IsPlugged(); }, 15000ms));
  // Exactly one event, Unplugged, is expected for the loss.
  EXPECT_EQ(events.Events(), (std::vector<uint32_t>{pTqRawCamera::EventUnplugged}));
  cTqAutoLock hold(*cam.camera);
  uint32_t capturing = 1, width = 0;
  // After the loss, capture is reported stopped, and both the attribute read and a new capture
  // start fail with StatusNoContact.
  ASSERT_EQ(cam->CaptureQuery(capturing), StatusOk);
  EXPECT_EQ(capturing, 0u);
  EXPECT_EQ(cam->AttrGetValue("Width", width), StatusNoContact);
  EXPECT_EQ(cam->CaptureStart(2), StatusNoContact);
}

}  // namespace
