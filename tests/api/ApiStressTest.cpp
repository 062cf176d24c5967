// Several threads at once on different simulated devices for a bounded time:
// listing, information, opening cameras and reading their registers,
// opening loaders and moving images through them, closing. Run under TSan
// and ASan as well: no deadlock, no race, no leak, and every result a code
// the library may produce.
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include "api/ApiTestKit.h"

namespace apitest {
namespace {

const std::set<tTqResult> validResults = {0, 1, 2, 4, 6, 7, 8, 10, 14, 17, 18, 19, 20, 21};

class cTally {
 public:
  void Note(const char* operation, tTqResult result) {
    std::lock_guard<std::mutex> hold(lock);
    ++counts[operation][result];
  }
  std::map<std::string, std::map<tTqResult, int>> Counts() {
    std::lock_guard<std::mutex> hold(lock);
    return counts;
  }

 private:
  std::mutex lock;
  std::map<std::string, std::map<tTqResult, int>> counts;
};

TEST(ApiStressTest, ManyThreadsOnDifferentDevices) {
  API_NEEDS_NETWORK();
  cWorld world(4, {"--cameras", "4", "--skip-boot", "--boot-window", "2000"});
  ASSERT_EQ(world.initResult, TqOk);
  ASSERT_TRUE(WaitForCameras(4));
  ASSERT_EQ(BldrBootloaderCapture(1), TqOk);

  cTally tally;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;

  // Listing and information, cameras and loaders.
  threads.emplace_back([&] {
    while (!stop) {
      tTqCameraListEntry entries[10];
      uint32_t connected = 0;
      const uint32_t n = TqCameraList(entries, 10, &connected);
      tally.Note("list", n > 0 ? TqOk : TqErrNoDevice);
      for (uint32_t i = 0; i < n; ++i)
        tally.Note("info", TqCameraInfo(entries[i].uniqueId, &entries[i]));
      tTqCameraInfoEx ex[10];
      TqCameraListEx(ex, 10, &connected, sizeof(tTqCameraInfoEx));
      TqCameraCount();
    }
  });
  threads.emplace_back([&] {
    while (!stop) {
      tTqCameraListEntry entries[10];
      const uint32_t n = BldrCameraList(entries, 10, nullptr);
      for (uint32_t i = 0; i < n; ++i) {
        tTqLoaderConfig config;
        tally.Note("config", BldrCameraConfig(entries[i].uniqueId, &config, sizeof config));
      }
      BldrCameraCount();
      std::this_thread::sleep_for(5ms);
    }
  });
  // Cameras 1 and 2: open, read, close.
  for (uint32_t id : {1u, 2u}) {
    threads.emplace_back([&, id] {
      while (!stop) {
        tTqHandle handle = nullptr;
        const tTqResult opened =
            TqCameraOpen(id, id == 1 ? TQ_OPEN_CONTROL : TQ_OPEN_MONITOR, &handle);
        tally.Note("open", opened);
        if (opened != TqOk) {
          std::this_thread::sleep_for(50ms);
          continue;
        }
        for (int i = 0; i < 5; ++i) {
          uint32_t address = 0x0A00, value = 0, done = 0;
          tally.Note("read", TqRegisterRead(handle, 1, &address, &value, &done));
        }
        tally.Note("close", TqCameraClose(handle));
      }
    });
  }
  // Devices 3 and 4: open as loaders, transfer, close. Each close restarts
  // the device, whose boot loader is caught again (capture is on).
  for (uint32_t id : {3u, 4u}) {
    threads.emplace_back([&, id] {
      std::vector<uint8_t> image(3000, uint8_t(id));
      while (!stop) {
        tTqHandle handle = nullptr;
        const tTqResult opened = BldrCameraOpen(id, &handle);
        tally.Note("loader open", opened);
        if (opened != TqOk) {
          std::this_thread::sleep_for(50ms);
          continue;
        }
        uint32_t cancel = 0;
        int32_t progress = 0;
        tally.Note("erase", BldrErase(handle, 0, 4096));
        tally.Note("write",
                   BldrWriteFpga(handle, image.data(), uint32_t(image.size()), &cancel, &progress));
        tally.Note("verify", BldrVerifyFpga(handle, image.data(), uint32_t(image.size()), &cancel,
                                            &progress));
        tally.Note("loader close", BldrCameraClose(handle));
      }
    });
  }

  std::this_thread::sleep_for(12s);
  stop = true;
  for (auto& t : threads) t.join();

  const auto counts = tally.Counts();
  for (const auto& [operation, results] : counts) {
    std::printf("%-13s", operation.c_str());
    for (const auto& [result, n] : results) std::printf("  %u: %d", result, n);
    std::printf("\n");
  }
  for (const auto& [operation, results] : counts) {
    for (const auto& [result, n] : results) {
      EXPECT_TRUE(validResults.count(result)) << operation << " gave " << result << " x" << n;
    }
  }
  for (const char* operation : {"list", "info", "config", "open", "read", "close", "loader open",
                                "write", "verify", "loader close"}) {
    auto found = counts.find(operation);
    ASSERT_NE(found, counts.end()) << operation << " never ran";
    EXPECT_GT(found->second.count(TqOk) ? found->second.at(TqOk) : 0, 0)
        << operation << " never succeeded";
  }
  // Closes never fail once the handle was found.
  for (const char* operation : {"close", "loader close"}) {
    EXPECT_EQ(counts.at(operation).size(), 1u) << operation;
  }
}

}  // namespace
}  // namespace apitest
