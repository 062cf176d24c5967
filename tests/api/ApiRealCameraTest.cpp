// Standard cameras through the public functions, against simulated devices that are as
// strict as the protocol lets them be: request id 0 dropped, one register per command (no
// concatenation), flags above the stream packet size, another maker's MAC prefix. Each is
// found, reachable, opened and read; the other prefix only when TQAPI_MAC_PREFIXES names it
// (or by address).
#include <cstdlib>
#include <fstream>

#include "api/ApiTestKit.h"

namespace apitest {
namespace {

using nlohmann::json;

constexpr const char* prefixVariable = "TQAPI_MAC_PREFIXES";

// The devices file of one world, in the test's temporary directory.
std::string DevicesFile(const char* name, const json& devices) {
  const std::string path = testing::TempDir() + "/" + name + "-" + std::to_string(getpid()) +
                           ".json";
  std::ofstream(path) << devices.dump();
  return path;
}

// Clears TQAPI_MAC_PREFIXES when the test ends, however it ends.
struct uPrefixes {
  explicit uPrefixes(const char* value = nullptr) { Set(value); }
  ~uPrefixes() { unsetenv(prefixVariable); }
  void Set(const char* value) {
    if (value != nullptr)
      setenv(prefixVariable, value, 1);
    else
      unsetenv(prefixVariable);
  }
};

bool Listed(uint32_t id) {
  return Ids(Cameras()).count(id) != 0;
}

bool Unreachable(uint32_t id) {
  std::vector<tTqCameraListEntry> entries(32);
  entries.resize(TqCameraListUnreachable(entries.data(), 32, nullptr));
  return Ids(entries).count(id) != 0;
}

// Opens the camera for control (waiting for it to become reachable: an open of an
// unreachable camera goes by broadcast, which no camera answers register commands to),
// reads the registers and closes it again. False (with the failure noted) when any step
// failed, so that a table of cameras goes on with the next one.
bool OpenAndRead(uint32_t id, const std::vector<uint32_t>& addresses,
                 std::vector<uint32_t>& values, uint32_t* packetSize = nullptr) {
  values.assign(addresses.size(), 0xDEADBEEF);
  if (!WaitUntil([&] { return Listed(id) && !Unreachable(id); }, 15s)) {
    ADD_FAILURE() << "camera " << id << " is listed and reachable";
    return false;
  }
  tTqHandle handle = nullptr;
  const tTqResult opened = TqCameraOpen(id, TQ_OPEN_CONTROL, &handle);
  EXPECT_EQ(opened, TqOk) << "camera " << id;
  if (opened != TqOk) return false;
  uint32_t done = 0;
  EXPECT_EQ(TqRegisterRead(handle, uint32_t(addresses.size()), addresses.data(), values.data(),
                           &done),
            TqOk)
      << "camera " << id;
  EXPECT_EQ(done, addresses.size());
  if (packetSize != nullptr) {
    EXPECT_EQ(TqAttrUint32Get(handle, "PacketSize", packetSize), TqOk);
  }
  EXPECT_EQ(TqCameraClose(handle), TqOk);
  return done == addresses.size();
}

TEST(ApiRealCameraTest, StrictDevicesAreFoundReachedOpenedAndRead) {
  API_NEEDS_NETWORK();
  const std::string file = DevicesFile(
      "strict", json::array({{{"strictRequestId", true}},
                             {{"maxRegistersPerRead", 1}},
                             {{"packetSize", 8192}, {"packetSizeFlags", 0xC000}}}));
  cWorld world(3, {"--devices", file, "--skip-boot"});
  ASSERT_EQ(world.initResult, TqOk);

  const std::vector<uint32_t> addresses = {0x0008, 0x000C, 0x0A00, 0x0D04, 0x0934, 0x0938};
  struct uCase {
    const char* what;
    uint32_t id;
    uint32_t packetRegister;
    uint32_t packetSize;  // what the library reports
    bool concatenates;
  } cases[] = {
      {"drops request id 0", 1, 1500, 1500, true},
      {"one register per command", 2, 1500, 1500, false},
      {"flags above the packet size", 3, 0xC0002000, 8192, true},
  };
  for (const uCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint32_t> values;
    uint32_t packetSize = 0;
    if (!OpenAndRead(c.id, addresses, values, &packetSize)) continue;
    EXPECT_EQ(values[0], 0x0254u);
    EXPECT_EQ(values[1], 0x51000000u + c.id);
    EXPECT_EQ(values[2], 2u) << "the library holds control";
    EXPECT_EQ(values[3], c.packetRegister);
    EXPECT_EQ(values[4] & 1u, c.concatenates ? 1u : 0u);
    EXPECT_EQ(packetSize, c.packetSize) << "the library reports the register's lower half";

    // The scan filled the camera's record.
    tTqCameraListEntry entry{};
    EXPECT_EQ(TqCameraInfo(c.id, &entry), TqOk);
    EXPECT_EQ(entry.partNumber, 2152u);
    EXPECT_STRNE(entry.serialString, "");
  }
  // Nothing the library sent any device carried request id 0: discovery, pings, the
  // session's commands, heartbeats, pinholes.
  for (const char* device : {"cam1", "cam2", "cam3"})
    EXPECT_EQ(world.sim->State(device)["counters"]["zeroRequestIds"], 0) << device;
}

TEST(ApiRealCameraTest, AnotherMakersPrefixIsTakenOnlyWhenNamed) {
  API_NEEDS_NETWORK();
  // cam2 carries another maker's prefix; it also takes one register per command and drops
  // request id 0, as a strict standard device may.
  const std::string file = DevicesFile(
      "prefix", json::array({json::object(),
                             {{"mac", "00:1b:2c:00:00:09"},
                              {"maxRegistersPerRead", 1},
                              {"strictRequestId", true}}}));
  uPrefixes prefixes;
  cWorld world(2, {"--devices", file, "--skip-boot"}, false);
  constexpr uint32_t own = 1, foreign = 9;

  // The default filter: the maker's prefix only.
  ASSERT_EQ(TqInitialize(), TqOk);
  ASSERT_TRUE(WaitUntil([&] { return Listed(own); }, 15s));
  // Several discovery rounds more, answered by both devices.
  std::this_thread::sleep_for(2500ms);
  EXPECT_FALSE(Listed(foreign)) << "the default filter ignores another maker's device";

  // Sought by address, the device is found anyway: the seek reads its 22 registers one
  // command each, since it takes no more.
  tTqCameraListEntry entry{};
  tTqIpConfig ip{};
  EXPECT_EQ(TqCameraInfoByAddr(Addr(CamNet::CameraAddress(1).c_str()), &entry, &ip), TqOk);
  EXPECT_EQ(entry.uniqueId, foreign);
  TqUnInitialize();

  // Named in TQAPI_MAC_PREFIXES (with the maker's own), both are found, reached and read.
  prefixes.Set("02:54:51, 00:1B:2C");
  ASSERT_EQ(TqInitialize(), TqOk);
  std::vector<uint32_t> values;
  OpenAndRead(foreign, {0x0008, 0x000C, 0x0024}, values);
  EXPECT_EQ(values[0], 0x001Bu);
  EXPECT_EQ(values[1], 0x2C000009u);
  EXPECT_EQ(values[2], 0xA9FE0102u) << "169.254.1.2";
  EXPECT_TRUE(Listed(own));
  TqUnInitialize();

  // Only the other prefix: the maker's own device is ignored now.
  prefixes.Set("00-1b-2c");
  ASSERT_EQ(TqInitialize(), TqOk);
  EXPECT_TRUE(WaitUntil([&] { return Listed(foreign); }, 15s));
  std::this_thread::sleep_for(2500ms);
  EXPECT_FALSE(Listed(own));
  TqUnInitialize();

  // "any": every device.
  prefixes.Set("any");
  ASSERT_EQ(TqInitialize(), TqOk);
  EXPECT_TRUE(WaitUntil([&] { return Listed(own) && Listed(foreign); }, 15s));
  TqUnInitialize();

  // A malformed list starts nothing, and says so; corrected, the library starts.
  prefixes.Set("00:1b");
  EXPECT_EQ(TqInitialize(), TqErrArgument);
  EXPECT_EQ(TqCameraCount(), 0u);
  prefixes.Set(nullptr);
  ASSERT_EQ(TqInitialize(), TqOk);
  EXPECT_TRUE(WaitUntil([&] { return Listed(own); }, 15s));
}

}  // namespace
}  // namespace apitest
