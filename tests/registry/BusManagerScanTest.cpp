// The bus manager's scans: a camera whose scan stalls (it fell silent in the
// middle of a dozen reads) holds up neither the transport's thread that
// reported it nor the lists, and an arrival queued before a loss is not told
// after it. The transport and the scan are stand-ins, so that a scan can be
// held for as long as a test needs.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TqApi/registry/pTqBusManager.h"

namespace {

using namespace std::chrono_literals;
using TqTransportEvent::EventDeviceLost;
using TqTransportEvent::EventSessionAnswered;
using TqTransportEvent::EventSessionFound;

// Generous: the machine may be busy; nothing waits this long when it works.
constexpr auto patience = 10s;

class cFakeTransport : public pTqTransport {
 public:
  explicit cFakeTransport(pTqTransportObserver* observer) : pTqTransport(observer) {}
  void SetReachable(std::set<uint32_t> ids) {
    std::lock_guard<std::mutex> hold(mutex);
    reachable = std::move(ids);
  }
  StatusCode Prepare(bool, bool) override { return StatusOk; }
  StatusCode Unprepare() override { return StatusOk; }
  StatusCode CountAllPossibleSessions(uint32_t& count, bool wantReachable) override {
    std::lock_guard<std::mutex> hold(mutex);
    count = wantReachable ? uint32_t(reachable.size()) : 0;
    return StatusOk;
  }
  StatusCode ListAllPossibleSessions(uint32_t* ids, uint32_t capacity, uint32_t& listed,
                                     uint32_t& count, bool wantReachable) override {
    std::lock_guard<std::mutex> hold(mutex);
    listed = 0;
    count = wantReachable ? uint32_t(reachable.size()) : 0;
    if (!wantReachable) return StatusOk;
    for (uint32_t id : reachable)
      if (listed < capacity) ids[listed++] = id;
    return StatusOk;
  }
  bool IsUploadKnown(uint32_t) override { return true; }
  bool IsSessionPossible(uint32_t id) override { return IsSessionReachable(id); }
  bool IsSessionReachable(uint32_t id) override {
    std::lock_guard<std::mutex> hold(mutex);
    return reachable.count(id) != 0;
  }
  bool WasSessionReachable(uint32_t) override { return false; }
  StatusCode InstantiateSession(uint32_t, pTqSession*& session, bool) override {
    session = nullptr;
    return StatusNotSupported;
  }
  StatusCode DiscardSession(uint32_t) override { return StatusOk; }

 private:
  std::mutex mutex;
  std::set<uint32_t> reachable;
};

// Link events as the camera manager would hear them.
class cLinkLog : public pTqBusManagerObserver {
 public:
  void HandleBusEvent(pTqBusManager*, uint32_t linkEvent, uint32_t uniqueId) override {
    std::lock_guard<std::mutex> hold(mutex);
    events.emplace_back(linkEvent, uniqueId);
    changed.notify_all();
  }
  void HandleCameraEvent(pTqBusManager*, uint32_t, const uEventRecord*, uint32_t) override {}
  bool WaitFor(uint32_t linkEvent, uint32_t uniqueId) {
    std::unique_lock<std::mutex> hold(mutex);
    return changed.wait_for(hold, patience, [&] {
      for (const auto& e : events)
        if (e == std::make_pair(linkEvent, uniqueId)) return true;
      return false;
    });
  }
  std::vector<uint32_t> EventsOf(uint32_t uniqueId) {
    std::lock_guard<std::mutex> hold(mutex);
    std::vector<uint32_t> of;
    for (const auto& [event, id] : events)
      if (id == uniqueId) of.push_back(event);
    return of;
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<uint32_t, uint32_t>> events;
};

// Scans fill the record with a version text that counts the device's scans;
// a scan of a held device waits until the test lets it go.
class cTestBusManager : public pTqBusManager {
 public:
  explicit cTestBusManager(pTqBusManagerObserver* observer) : pTqBusManager(observer), fake(this) {
    transport = &fake;
  }
  ~cTestBusManager() override {
    Release();
    Unprepare();
  }
  cFakeTransport& Transport() { return fake; }

  void Hold(uint32_t id) {
    std::lock_guard<std::mutex> hold(mutex);
    held.insert(id);
  }
  void Release() {
    std::lock_guard<std::mutex> hold(mutex);
    held.clear();
    changed.notify_all();
  }
  // Waits until a scan of `id` is held.
  bool WaitHeldScan(uint32_t id) {
    std::unique_lock<std::mutex> hold(mutex);
    return changed.wait_for(hold, patience, [&] { return holding.count(id) != 0; });
  }
  int Scans(uint32_t id) {
    std::lock_guard<std::mutex> hold(mutex);
    return scans[id];
  }

  StatusCode InstantiateCamera(uint32_t, cTqGigEGenicam*&) override { return StatusNotSupported; }
  StatusCode DiscardCamera(uint32_t) override { return StatusOk; }
  StatusCode ScanCamera(uint32_t uniqueId, uDeviceEntry& record) override {
    int count;
    {
      std::unique_lock<std::mutex> hold(mutex);
      if (held.count(uniqueId) != 0) {
        holding.insert(uniqueId);
        changed.notify_all();
        changed.wait_for(hold, 2 * patience, [&] { return held.count(uniqueId) == 0; });
        holding.erase(uniqueId);
      }
      count = ++scans[uniqueId];
    }
    record.valid = 1;
    record.uniqueId = uniqueId;
    record.configRead = 1;
    std::snprintf(record.deviceVersion, sizeof record.deviceVersion, "scan %d", count);
    return StatusOk;
  }

 private:
  cFakeTransport fake;
  std::mutex mutex;
  std::condition_variable changed;
  std::set<uint32_t> held;
  std::set<uint32_t> holding;
  std::map<uint32_t, int> scans;
};

// Reports a transport event as the discoverer's thread would, and answers
// whether the report came back within the patience.
bool ReportReturns(cTestBusManager& bus, uint32_t event, uint32_t id, uintptr_t argument) {
  std::promise<void> returned;
  std::future<void> done = returned.get_future();
  std::thread reporter([&] {
    bus.HandleTransportEvent(event, id, argument);
    returned.set_value();
  });
  const bool inTime = done.wait_for(patience) == std::future_status::ready;
  if (!inTime) bus.Release();
  reporter.join();
  return inTime;
}

constexpr uintptr_t address = 0x0101FEA9;  // 169.254.1.1, network order

struct BusManagerScanTest : ::testing::Test {
  cLinkLog links;
  cTestBusManager bus{&links};
  void SetUp() override { ASSERT_EQ(bus.Prepare(false, false), StatusOk); }
};

TEST_F(BusManagerScanTest, StalledScanHoldsUpNeitherTheReportingThreadNorOtherCameras) {
  bus.Transport().SetReachable({1, 2});
  // Camera 2 is described first; then camera 1 answers and its scan stalls.
  ASSERT_TRUE(ReportReturns(bus, EventSessionAnswered, 2, address));
  ASSERT_TRUE(links.WaitFor(TqLinkEvent::LinkCameraArrived, 2));
  bus.Hold(1);
  EXPECT_TRUE(ReportReturns(bus, EventSessionAnswered, 1, address))
      << "the discoverer's thread waited for a scan";
  ASSERT_TRUE(bus.WaitHeldScan(1));

  // While it stalls, the other camera is listed and its events are handled.
  std::promise<StatusCode> listed;
  std::future<StatusCode> info = listed.get_future();
  std::thread lister([&] {
    tTqCameraListEntry entry{};
    listed.set_value(bus.GetCameraInfo(2, entry));
  });
  const bool inTime = info.wait_for(patience) == std::future_status::ready;
  if (!inTime) bus.Release();
  lister.join();
  EXPECT_TRUE(inTime) << "a list waited for another camera's scan";
  EXPECT_EQ(info.get(), StatusOk);
  EXPECT_TRUE(ReportReturns(bus, EventDeviceLost, 2, 0));

  bus.Release();
  EXPECT_TRUE(links.WaitFor(TqLinkEvent::LinkCameraArrived, 1));
}

TEST_F(BusManagerScanTest, ArrivalQueuedBeforeALossIsNotToldAfterIt) {
  bus.Transport().SetReachable({1});
  bus.Hold(1);
  ASSERT_TRUE(ReportReturns(bus, EventSessionAnswered, 1, address));
  ASSERT_TRUE(bus.WaitHeldScan(1));
  // The camera goes while its scan stalls: its departure is told at once.
  bus.Transport().SetReachable({});
  ASSERT_TRUE(ReportReturns(bus, EventDeviceLost, 1, 0));
  ASSERT_TRUE(links.WaitFor(TqLinkEvent::LinkCameraLeft, 1));
  bus.Release();
  // A later camera's arrival marks the point where the scanner is done.
  bus.Transport().SetReachable({2});
  ASSERT_TRUE(ReportReturns(bus, EventSessionAnswered, 2, address));
  ASSERT_TRUE(links.WaitFor(TqLinkEvent::LinkCameraArrived, 2));
  EXPECT_EQ(links.EventsOf(1), (std::vector<uint32_t>{TqLinkEvent::LinkCameraLeft}))
      << "an arrival told after the departure leaves the camera listed as arrived";
  EXPECT_EQ(bus.Scans(1), 1);
}

TEST_F(BusManagerScanTest, ListingScansARecordWhoseScanWaitsInTheQueue) {
  bus.Transport().SetReachable({1, 3});
  ASSERT_TRUE(ReportReturns(bus, EventSessionFound, 1, address));
  ASSERT_TRUE(links.WaitFor(TqLinkEvent::LinkCameraArrived, 1));
  tTqCameraInfoEx info{};
  ASSERT_EQ(bus.GetCameraInfoEx(1, info, sizeof info), StatusOk);
  EXPECT_STREQ(info.deviceVersion, "scan 1");

  // Camera 3 stalls the scanner; camera 1 is found again (restarted with
  // other firmware) and its scan waits behind camera 3's.
  bus.Hold(3);
  ASSERT_TRUE(ReportReturns(bus, EventSessionFound, 3, address));
  ASSERT_TRUE(bus.WaitHeldScan(3));
  ASSERT_TRUE(ReportReturns(bus, EventSessionFound, 1, address));
  ASSERT_EQ(bus.GetCameraInfoEx(1, info, sizeof info), StatusOk);
  EXPECT_STREQ(info.deviceVersion, "scan 2") << "listed as it was before it was found again";
  bus.Release();
}

}  // namespace
