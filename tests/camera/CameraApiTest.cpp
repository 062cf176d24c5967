// The camera object as the public functions reach it, against tarnwick-camsim
// across the virtual camera network: cameras whose feature descriptions are
// built to expand without end, two cameras of one model (one description
// file name) opened at the same time, a current directory the description
// cannot be written to, and the trace log of an ordinary open and close.
// Runs where the trace log's marker file is, so that its lines can be read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/ApiTestKit.h"
#include "camera/HostileDescriptions.h"
#include "camera/TraceFile.h"
#include "camera/Watchdog.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;
using apitest::cWorld;

[[maybe_unused]] auto* const cleanup = ::testing::AddGlobalTestEnvironment(new TraceFileCleanup);

// Generous for a busy two-core machine: an open that expands a hostile
// description node by node needs minutes to hours.
constexpr auto bound = 20s;

const char* const lockGuardText = "The camera must be locked!";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A scratch directory for the devices file and the descriptions the
// simulator serves; removed with the test.
class Scratch {
 public:
  Scratch() : path(fs::temp_directory_path() / ("tarnwick-camapi-" + std::to_string(::getpid()))) {
    fs::create_directories(path);
  }
  ~Scratch() { fs::remove_all(path); }
  fs::path Write(const std::string& name, const std::string& text) const {
    std::ofstream(path / name, std::ios::binary) << text;
    return path / name;
  }
  // The simulator's options for these devices.
  std::vector<std::string> Devices(const json& devices) const {
    const fs::path file = Write("devices.json", json{{"devices", devices}}.dump(2));
    return {"--skip-boot", "--devices", file.string()};
  }
  const fs::path path;
};

// The simulator numbers its devices from 1, and so do the unique ids.
uint32_t IdOf(size_t index) {
  return uint32_t(index + 1);
}

TEST(CameraApiTest, HostileDescriptionsOpenAndReadPromptly) {
  API_NEEDS_NETWORK();
  // Registers of the simulator's feature memory: Width reads 640, the last word 0.
  constexpr uint64_t width = 0x13000, lastWord = 0x1303C;
  struct Case {
    const char* name;
    std::string xml;
    std::function<void(tTqHandle)> read;
  };
  const std::vector<Case> cases = {
      {"formula X+X, 30 levels", hostile::KnifeChain(30, width),
       [](tTqHandle h) {
         int64_t v = 0;
         ASSERT_EQ(TqAttrInt64Get(h, "K0", &v), TqOk);
         EXPECT_EQ(v, int64_t{640} << 30);
       }},
      {"register address from the next register four times, 15 levels",
       hostile::AddressChain(15, lastWord),
       [](tTqHandle h) {
         int64_t v = 1;
         ASSERT_EQ(TqAttrInt64Get(h, "A0", &v), TqOk);
         EXPECT_EQ(v, 0);
       }},
      {"64 entries guarded by a formula X+X, 24 levels", hostile::GuardedEntries(24, 64, width),
       [](tTqHandle h) {
         char entries[512] = {};
         uint32_t size = 0;
         ASSERT_EQ(TqAttrRangeEnum(h, "E", entries, sizeof entries, &size), TqOk);
         EXPECT_EQ(std::string(entries).rfind("E0,E1,", 0), 0u) << entries;
       }},
      {"two categories listing each other twice", hostile::MutualCategories(),
       [](tTqHandle h) {
         EXPECT_EQ(TqAttrExists(h, "Plain"), TqOk);
         EXPECT_EQ(TqAttrExists(h, "Other"), TqOk);
       }},
  };
  Scratch scratch;
  json devices = json::array();
  for (size_t i = 0; i < cases.size(); ++i) {
    const fs::path xml = scratch.Write("hostile" + std::to_string(i) + ".xml", cases[i].xml);
    devices.push_back(
        {{"featureXml", xml.string()}, {"featureXmlName", "hostile" + std::to_string(i) + ".xml"}});
  }
  {
    cWorld world(int(cases.size()), scratch.Devices(devices));
    ASSERT_EQ(world.initResult, TqOk);
    ASSERT_TRUE(apitest::WaitForCameras(cases.size()));
    for (size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(c.name);
      tTqHandle handle = nullptr;
      FinishesWithin(bound, std::string("opening the camera with ") + c.name, [&] {
        ASSERT_EQ(TqCameraOpen(IdOf(i), TQ_OPEN_CONTROL, &handle), TqOk);
        c.read(handle);
      });
      EXPECT_EQ(TqCameraClose(handle), TqOk);
      fs::remove("hostile" + std::to_string(i) + ".xml");
    }
    // Leaving the world uninitialises the library: it must not be held up either.
  }
}

// Two descriptions of the same size under the same file name, each with
// features of its own: a file written by both cameras at once is neither.
std::string Twin(const std::string& prefix, int features) {
  std::string body = "  <Category Name=\"Root\">";
  for (int i = 0; i < features; ++i)
    body += "<pFeature>" + prefix + std::to_string(1000 + i) + "</pFeature>";
  body += "</Category>\n";
  for (int i = 0; i < features; ++i)
    body += "  <Integer Name=\"" + prefix + std::to_string(1000 + i) +
            "\"><Value>1</Value></Integer>\n";
  return hostile::Wrap(body);
}

TEST(CameraApiTest, TwoCamerasOfOneModelOpenedAtOnceEachGetTheirOwnFeatures) {
  API_NEEDS_NETWORK();
  constexpr int features = 700;  // about 60 KiB each, over a hundred memory reads
  const std::string alpha = Twin("Alph", features), beta = Twin("Beta", features);
  ASSERT_EQ(alpha.size(), beta.size());
  Scratch scratch;
  const json devices = json::array(
      {{{"featureXml", scratch.Write("alpha.xml", alpha).string()}, {"featureXmlName", "twin.xml"}},
       {{"featureXml", scratch.Write("beta.xml", beta).string()}, {"featureXmlName", "twin.xml"}}});
  cWorld world(2, scratch.Devices(devices));
  ASSERT_EQ(world.initResult, TqOk);
  ASSERT_TRUE(apitest::WaitForCameras(2));
  struct Side {
    const char* own;
    const char* other;
  };
  const Side sides[2] = {{"Alph1000", "Beta1000"}, {"Beta1000", "Alph1000"}};
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    tTqHandle handles[2] = {};
    tTqResult opened[2] = {99, 99};
    std::atomic<int> ready{0};
    std::vector<std::thread> openers;
    for (int k = 0; k < 2; ++k)
      openers.emplace_back([&, k] {
        // Both start together, so that the copies overlap.
        ++ready;
        while (ready.load() < 2) std::this_thread::yield();
        opened[k] = TqCameraOpen(IdOf(size_t(k)), TQ_OPEN_CONTROL, &handles[k]);
      });
    for (std::thread& t : openers) t.join();
    for (int k = 0; k < 2; ++k) {
      SCOPED_TRACE(sides[k].own);
      EXPECT_EQ(opened[k], TqOk);
      if (opened[k] != TqOk) continue;
      EXPECT_EQ(TqAttrExists(handles[k], sides[k].own), TqOk);
      EXPECT_EQ(TqAttrExists(handles[k], sides[k].other), TqErrNoDevice);
      const char* const* names = nullptr;
      uint32_t count = 0;
      ASSERT_EQ(TqAttrsList(handles[k], &names, &count), TqOk);
      uint32_t own = 0;
      for (uint32_t n = 0; n < count; ++n) own += std::strncmp(names[n], sides[k].own, 4) == 0;
      EXPECT_EQ(own, uint32_t(features));
      EXPECT_EQ(TqCameraClose(handles[k]), TqOk);
    }
    // The file keeps the name the cameras gave it and is one of the two whole.
    const std::string kept = ReadFile("twin.xml");
    EXPECT_TRUE(kept == alpha || kept == beta) << kept.size() << " bytes";
    if (HasFailure()) break;
  }
  fs::remove("twin.xml");
  // Nothing else is left behind.
  for (const auto& entry : fs::directory_iterator(fs::current_path()))
    EXPECT_EQ(entry.path().filename().string().rfind("twin.xml", 0), std::string::npos)
        << entry.path();
}

TEST(CameraApiTest, ADirectoryTheDescriptionCannotBeWrittenToIsSaidInTheTraceLog) {
  API_NEEDS_NETWORK();
  cWorld world(1, {"--cameras", "1", "--skip-boot"});
  ASSERT_EQ(world.initResult, TqOk);
  ASSERT_TRUE(apitest::WaitForCameras(1));
  const fs::path work = fs::current_path();
  const size_t mark = TraceMark();
  // A current directory that no longer exists takes no file, whoever asks
  // (root included).
  const fs::path gone = fs::temp_directory_path() / ("tarnwick-gone-" + std::to_string(::getpid()));
  fs::create_directories(gone);
  fs::current_path(gone);
  fs::remove(gone);
  tTqHandle handle = nullptr;
  const tTqResult refused = TqCameraOpen(1, TQ_OPEN_CONTROL, &handle);
  fs::current_path(work);
  EXPECT_EQ(refused, TqErrInternal);
  EXPECT_EQ(handle, nullptr);
  if (TraceOn()) {
    EXPECT_EQ(Reports("Description file tarnwick-sim.xml of camera 000001 cannot be written in "
                      "the current directory: No such file or directory",
                      mark),
              1);
  }
  // Where it can be written, the same camera opens.
  ASSERT_EQ(TqCameraOpen(1, TQ_OPEN_CONTROL, &handle), TqOk);
  EXPECT_EQ(TqCameraClose(handle), TqOk);
  fs::remove("tarnwick-sim.xml");
}

TEST(CameraApiTest, OpeningAndClosingWriteNoLockGuardLine) {
  API_NEEDS_NETWORK();
  if (!TraceOn()) GTEST_SKIP() << "the trace log is off (no TqDebug.dll here)";
  cWorld world(1, {"--cameras", "1", "--skip-boot"});
  ASSERT_EQ(world.initResult, TqOk);
  ASSERT_TRUE(apitest::WaitForCameras(1));
  const size_t mark = TraceMark();
  for (const uint32_t access : {TQ_OPEN_CONTROL, TQ_OPEN_MONITOR, TQ_OPEN_NO_ATTRIBUTES}) {
    SCOPED_TRACE(access);
    tTqHandle handle = nullptr;
    ASSERT_EQ(TqCameraOpen(1, access, &handle), TqOk);
    uint32_t address = 0x0A00, value = 0, done = 0;
    EXPECT_EQ(TqRegisterRead(handle, 1, &address, &value, &done), TqOk);
    EXPECT_EQ(TqCameraClose(handle), TqOk);
  }
  EXPECT_EQ(Lines("<T>", "XML file is tarnwick-sim.xml", mark), 2) << "the opens did happen";
  EXPECT_EQ(Reports(lockGuardText, mark), 0);
  fs::remove("tarnwick-sim.xml");
}

}  // namespace
