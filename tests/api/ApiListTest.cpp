// Initialising, counting, listing and describing devices through the public
// functions against the simulator.
#include <cstdio>
#include <cstring>
#include <fstream>

#include "api/ApiTestKit.h"

namespace apitest {
namespace {

TEST(ApiListTest, SecondInitialiseReturnsInternalAndChangesNothing) {
  API_NEEDS_NETWORK();
  cWorld world(2, {"--cameras", "2", "--skip-boot"});
  ASSERT_EQ(world.initResult, TqOk);
  ASSERT_TRUE(WaitForCameras(2));
  EXPECT_EQ(TqInitialize(), TqErrInternal);
  EXPECT_EQ(TqInitializeNoPooling(), TqErrInternal);
  EXPECT_EQ(TqInitializeSubnetDisco(), TqErrInternal);
  EXPECT_EQ(Cameras().size(), 2u) << "the library works on as before";
  EXPECT_EQ(TqCameraCount(), 2u);

  // Uninitialised, every function answers its not-ready value again; a new
  // initialisation starts afresh.
  TqUnInitialize();
  tTqCameraListEntry entry;
  uint32_t connected = 77;
  EXPECT_EQ(TqCameraList(&entry, 1, &connected), 0u);
  EXPECT_EQ(connected, 77u) << "connected is left alone when not ready";
  EXPECT_EQ(TqCameraInfo(1, &entry), TqErrState);
  tTqHandle handle = nullptr;
  EXPECT_EQ(BldrCameraOpen(1, &handle), TqErrState);
  // Without periodic discovery nothing is broadcast: the cameras stay
  // unknown until one is sought by its address.
  ASSERT_EQ(TqInitializeNoPooling(), TqOk);
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(Cameras().size(), 0u);
  EXPECT_EQ(TqCameraInfoByAddr(Addr("169.254.1.2"), &entry, nullptr), TqOk);
  EXPECT_EQ(entry.uniqueId, 2u);
  TqUnInitialize();
  ASSERT_EQ(TqInitialize(), TqOk);
  EXPECT_TRUE(WaitForCameras(2));
}

TEST(ApiListTest, ListWithMoreCamerasThanRoom) {
  API_NEEDS_NETWORK();
  cWorld world(7, {"--cameras", "7", "--skip-boot"});
  ASSERT_EQ(world.initResult, TqOk);
  ASSERT_TRUE(WaitForCameras(7));
  EXPECT_EQ(TqCameraCount(), 7u);

  tTqCameraListEntry entries[6];
  std::memset(entries, 0xEE, sizeof entries);
  uint32_t connected = 0;
  EXPECT_EQ(TqCameraList(entries, 5, &connected), 5u);
  EXPECT_EQ(connected, 7u);
  std::set<uint32_t> ids;
  for (int i = 0; i < 5; ++i) ids.insert(entries[i].uniqueId);
  EXPECT_EQ(ids, (std::set<uint32_t>{1, 2, 3, 4, 5})) << "ascending id order";
  EXPECT_EQ(entries[5].uniqueId, 0xEEEEEEEEu) << "nothing written past maxEntries";
  EXPECT_EQ(TqCameraList(nullptr, 5, &connected), 0u);
  EXPECT_EQ(TqCameraList(entries, 0, &connected), 0u);
  EXPECT_EQ(connected, 7u);

  tTqCameraInfoEx ex[8];
  EXPECT_EQ(TqCameraListEx(ex, 8, &connected, sizeof(tTqCameraInfoEx)), 7u);
  EXPECT_EQ(ex[6].uniqueId, 7u) << "180-byte stride";
  EXPECT_EQ(ex[6].valid, 1u);

  // Nothing is unreachable here.
  EXPECT_EQ(TqCameraListUnreachable(entries, 5, &connected), 0u);
  EXPECT_EQ(connected, 0u);
}

TEST(ApiListTest, InfoDescribesACamera) {
  API_NEEDS_NETWORK();
  cWorld world(2, {"--cameras", "2", "--skip-boot"});
  ASSERT_EQ(world.initResult, TqOk);
  ASSERT_TRUE(WaitForCameras(2));

  tTqCameraListEntry entry;
  std::memset(&entry, 0xEE, sizeof entry);
  ASSERT_EQ(TqCameraInfo(2, &entry), TqOk);
  EXPECT_EQ(entry.uniqueId, 2u);
  EXPECT_STREQ(entry.serialString, "02-2152A-00043");
  EXPECT_EQ(entry.partNumber, 2152u);
  EXPECT_EQ(entry.partVersion, uint32_t('A'));
  EXPECT_EQ(entry.permittedAccess, 6u) << "nobody controls it";
  EXPECT_EQ(entry.interfaceType, TQ_INTERFACE_GIGE);
  EXPECT_NE(entry.interfaceIndex, 0u);
  EXPECT_STREQ(entry.displayName, "VG-2152");
  for (uint8_t byte : entry.reserved) EXPECT_EQ(byte, 0xEE);

  tTqCameraInfoEx ex;
  ASSERT_EQ(TqCameraInfoEx(2, &ex, sizeof ex), TqOk);
  EXPECT_EQ(ex.valid, 1u);
  EXPECT_STREQ(ex.modelName, "VG-2152");
  EXPECT_STREQ(ex.partString, "02-2152A");
  EXPECT_STREQ(ex.serialString, "02-2152A-00043");
  EXPECT_STREQ(ex.deviceVersion,
               world.sim->State("cam2")["deviceVersion"].get<std::string>().c_str());

  EXPECT_EQ(TqCameraInfo(0x77, &entry), TqErrNoDevice);
  EXPECT_EQ(TqCameraInfo(2, nullptr), TqErrArgument);

  // The configuration block the scan read, without opening anything.
  tTqLoaderConfig config;
  ASSERT_EQ(BldrCameraConfig(2, &config, sizeof config), TqOk);
  EXPECT_EQ(config.configVersion, 2u);
  EXPECT_EQ(config.basePartClass, 2u);
  EXPECT_EQ(config.basePartNumber, 2152u);
  EXPECT_EQ(config.basePartVersion, uint32_t('A'));
  EXPECT_EQ(config.serialNumber, 43u);
  EXPECT_EQ(BldrCameraConfig(0x77, &config, sizeof config), TqErrNoDevice);
}

// A device file of the simulator, written for one test.
std::string DevicesFile(const std::string& json) {
  char name[] = "/tmp/tq-api-devices-XXXXXX";
  const int fd = mkstemp(name);
  if (fd >= 0) close(fd);
  std::ofstream(name) << json;
  return name;
}

// The middle camera answers every command with a wrong acknowledge id: it is
// found and reachable, but no register of it can be read.
TEST(ApiListTest, EffectivePartIsTheVariantUnlessTheBlockIsVersionOne) {
  API_NEEDS_NETWORK();
  const std::string file = DevicesFile(
      R"({"devices": [{}, {"variant": {"class": 2, "number": 3000, "version": "C"}},
                      {"configVersion": 1, "variant": {"class": 2, "number": 3000, "version": "C"}}]})");
  cWorld world(4, {"--devices", file, "--skip-boot"});
  ASSERT_EQ(world.initResult, TqOk);
  ASSERT_TRUE(WaitForCameras(3));
  // The effective part: the variant unless the block is of version 1.
  tTqCameraListEntry entry;
  ASSERT_EQ(TqCameraInfo(2, &entry), TqOk);
  EXPECT_EQ(entry.partNumber, 3000u);
  EXPECT_EQ(entry.partVersion, uint32_t('C'));
  ASSERT_EQ(TqCameraInfo(3, &entry), TqOk);
  EXPECT_EQ(entry.partNumber, 2152u);

  std::remove(file.c_str());
}

// The middle camera answers every command with a wrong acknowledge id: it
// is found and answers pings, but none of its registers can be read, so it
// cannot be scanned.
TEST(ApiListTest, CameraThatCannotBeScannedLeavesNoGap) {
  API_NEEDS_NETWORK();
  const std::string file =
      DevicesFile(R"({"devices": [{}, {"faults": {"wrongRequestId": 1000000}}, {}]})");
  cWorld world(4, {"--devices", file, "--skip-boot"});
  ASSERT_EQ(world.initResult, TqOk);
  ASSERT_TRUE(WaitUntil([] { return TqCameraCount() == 3; }, 15s));
  ASSERT_TRUE(WaitForCameras(2));
  tTqCameraListEntry entries[3];
  std::memset(entries, 0xEE, sizeof entries);
  uint32_t connected = 0;
  EXPECT_EQ(TqCameraList(entries, 3, &connected), 2u);
  EXPECT_EQ(connected, 2u) << "the total leaves out what could not be listed";
  EXPECT_EQ(entries[0].uniqueId, 1u);
  EXPECT_EQ(entries[1].uniqueId, 3u) << "no gap where the broken camera would be";
  EXPECT_EQ(entries[2].uniqueId, 0xEEEEEEEEu);
  tTqCameraListEntry entry;
  EXPECT_NE(TqCameraInfo(2, &entry), TqOk);
  std::remove(file.c_str());
}

}  // namespace
}  // namespace apitest
