// The transport's parts that need no network: the session map, the
// "GvPnPNotifier" and "GvCleanr" workers, and the transport's answers before
// any device is known.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TqApi/gige/transport/cTqGigECleaner.h"
#include "TqApi/gige/transport/cTqGigETransport.h"
#include "TqApi/gige/transport/cTqPnPNotifier.h"
#include "TqApi/gige/transport/cTqSessionMap.h"
#include "TqApi/loader/pTqUpload.h"
#include "TqApi/runtime/pTqThread.h"

namespace {

using namespace std::chrono_literals;

std::string CurrentThreadName() {
  pTqThread* t = pTqThread::Current();
  return t != nullptr && t->GetName() != nullptr ? t->GetName() : "";
}

bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Session map

TEST(SessionMap, KeepsEntriesInIdOrderAndWalksThemWithACursor) {
  cTqSessionMap map;
  ASSERT_EQ(map.status, 0u);
  for (uint32_t id : {0x30u, 0x10u, 0x20u}) map[id].present = id != 0x20;
  EXPECT_EQ(map.Count(), 3u);
  EXPECT_TRUE(map.Exists(0x20));
  EXPECT_FALSE(map.Exists(0x40));
  EXPECT_EQ(map.Find(0x40), nullptr);
  EXPECT_FALSE(map.Exists(0x40)) << "Find creates nothing";

  std::vector<uint32_t> walked;
  cTqSessionMap::uCursor cursor;
  StatusCode r = map.Rewind(cursor);
  for (; r == StatusOk; r = map.Next(cursor)) {
    ASSERT_TRUE(map.IsCursorValid(cursor));
    walked.push_back(*cursor.key);
    EXPECT_EQ(cursor.value->present, *cursor.key != 0x20);
  }
  EXPECT_EQ(r, StatusNoMore);
  EXPECT_FALSE(map.IsCursorValid(cursor));
  EXPECT_EQ(cursor.key, nullptr);
  EXPECT_EQ(map.Next(cursor), StatusNoMore) << "stays at the end";
  EXPECT_EQ(walked, (std::vector<uint32_t>{0x10, 0x20, 0x30}));

  // A new entry is all zero; the map's operator[] returns the same entry again.
  cTqSessionMap::uEntry& fresh = map[0x50];
  EXPECT_FALSE(fresh.present || fresh.plugged || fresh.isNew || fresh.reachable || fresh.captured ||
               fresh.held);
  EXPECT_EQ(fresh.session, nullptr);
  EXPECT_EQ(fresh.upload, nullptr);
  EXPECT_EQ(fresh.identity, nullptr);
  fresh.held = true;
  EXPECT_TRUE(map[0x50].held);

  // The identity block goes with its entry (the leak checker of the
  // sanitizer build watches both ways out).
  map[0x10].identity = new uDiscoveryData{};
  map[0x30].identity = new uDiscoveryData{};
  EXPECT_EQ(map.Remove(0x10), StatusOk);
  EXPECT_EQ(map.Remove(0x10), StatusNoDevice);
  map.Clear();
  EXPECT_EQ(map.Count(), 0u);
  EXPECT_EQ(map.Rewind(cursor), StatusNoMore);
}

// ---------------------------------------------------------------------------
// Link-event worker

class cBusEvents : public pTqPnPNotifierObserver {
 public:
  struct uSeen {
    pTqBusManager* owner;
    uint32_t event, id;
    std::string thread;
  };
  void HandleBusEvent(pTqBusManager* owner, uint32_t event, uint32_t id) override {
    std::lock_guard<std::mutex> hold(m);
    seen.push_back({owner, event, id, CurrentThreadName()});
    cv.notify_all();
  }
  bool WaitForCount(size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> hold(m);
    return cv.wait_for(hold, timeout, [&] { return seen.size() >= n; });
  }
  std::vector<uSeen> Snapshot() {
    std::lock_guard<std::mutex> hold(m);
    return seen;
  }

 private:
  std::mutex m;
  std::condition_variable cv;
  std::vector<uSeen> seen;
};

TEST(PnPNotifier, DeliversEveryLinkEventOnceOnItsOwnThread) {
  cBusEvents observer;
  auto* owner = reinterpret_cast<pTqBusManager*>(0x1234);
  cTqPnPNotifier notifier(owner, &observer);
  ASSERT_EQ(notifier.status, 0u);
  EXPECT_STREQ(notifier.GetName(), "GvPnPNotifier");
  ASSERT_EQ(notifier.Start(), 0u);

  // More than one batch of five: the rest follow without another post.
  const uint32_t events[] = {TqLinkEvent::LinkCameraArrived, TqLinkEvent::LinkLoaderArrived,
                             TqLinkEvent::LinkCameraLeft};
  for (uint32_t i = 0; i < 12; ++i) notifier.Notify(events[i % 3], 0x100 + i);
  ASSERT_TRUE(observer.WaitForCount(12, 5s));
  const auto seen = observer.Snapshot();
  ASSERT_EQ(seen.size(), 12u);
  // Each event comes once, with its own id, in the order posted.
  for (uint32_t i = 0; i < 12; ++i) {
    EXPECT_EQ(seen[i].owner, owner);
    EXPECT_EQ(seen[i].id, 0x100 + i);
    EXPECT_EQ(seen[i].event, events[i % 3]) << i;
    EXPECT_EQ(seen[i].thread, "GvPnPNotifier");
  }

  // An event posted while the notifier stops is dropped without a report.
  ASSERT_EQ(notifier.Stop(), 0u);
  notifier.Notify(TqLinkEvent::LinkCameraArrived, 0x999);
  ASSERT_EQ(notifier.WaitFor(5000), 0u);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(observer.Snapshot().size(), 12u);
}

// A device that comes and goes quickly: its link events queue up behind a
// callback that takes its time, and must still reach the callbacks in the
// order they happened (never a "gone" before its "found").
TEST(PnPNotifier, QueuedLinkEventsOfOneDeviceKeepTheirOrder) {
  class cGatedEvents : public cBusEvents {
   public:
    void HandleBusEvent(pTqBusManager* owner, uint32_t event, uint32_t id) override {
      if (id == gateId) {
        entered = true;
        std::unique_lock<std::mutex> hold(gateLock);
        gateCv.wait(hold, [&] { return open; });
      }
      cBusEvents::HandleBusEvent(owner, event, id);
    }
    void Open() {
      std::lock_guard<std::mutex> hold(gateLock);
      open = true;
      gateCv.notify_all();
    }
    const uint32_t gateId = 0xFFFF;
    std::atomic<bool> entered{false};

   private:
    std::mutex gateLock;
    std::condition_variable gateCv;
    bool open = false;
  } observer;
  cTqPnPNotifier notifier(nullptr, &observer);
  ASSERT_EQ(notifier.Start(), 0u);
  notifier.Notify(TqLinkEvent::LinkCameraArrived, observer.gateId);
  ASSERT_TRUE(Eventually([&] { return observer.entered.load(); }, 5s));

  // The burst: found, gone, loader found, gone, ... of one device, all
  // queued while the notifier is held in the first callback.
  const uint32_t cycle[] = {TqLinkEvent::LinkCameraArrived, TqLinkEvent::LinkCameraLeft,
                            TqLinkEvent::LinkLoaderArrived, TqLinkEvent::LinkCameraLeft};
  constexpr uint32_t burst = 23;
  for (uint32_t i = 0; i < burst; ++i) notifier.Notify(cycle[i % 4], 0x42);
  observer.Open();
  ASSERT_TRUE(observer.WaitForCount(burst + 1, 10s));
  const auto seen = observer.Snapshot();
  std::string expected, got;
  for (uint32_t i = 0; i < burst; ++i) expected += char('0' + cycle[i % 4]);
  for (size_t i = 1; i < seen.size(); ++i) got += char('0' + seen[i].event);
  EXPECT_EQ(got, expected) << "0 found, 1 gone, 2 loader found";
  notifier.Stop();
  notifier.WaitFor(0);
}

// ---------------------------------------------------------------------------
// Clean-up worker

// A loader session as far as the cleaner sees one: it records what was done
// to it and on which thread.
struct uFate {
  std::atomic<int> closes{0};
  std::atomic<int> destroyed{0};
  std::string closedOn, destroyedOn;
  std::mutex m;
};

class cFakeUpload : public pTqUpload {
 public:
  cFakeUpload(uFate& fate, bool open, std::chrono::milliseconds closeTime = 0ms)
      : fate(fate), open(open), closeTime(closeTime) {}
  ~cFakeUpload() override {
    std::lock_guard<std::mutex> hold(fate.m);
    fate.destroyedOn = CurrentThreadName();
    ++fate.destroyed;
  }
  StatusCode Open(uint32_t) override { return StatusOk; }
  StatusCode Close() override {
    std::this_thread::sleep_for(closeTime);
    std::lock_guard<std::mutex> hold(fate.m);
    fate.closedOn = CurrentThreadName();
    ++fate.closes;
    open = false;
    return StatusOk;
  }
  bool IsOpen() override { return open; }
  bool IsAlive() override { return false; }
  void HandleEvent(uint32_t) override {}

 private:
  uFate& fate;
  bool open;
  std::chrono::milliseconds closeTime;
};

TEST(GigECleaner, ClosesOpenSessionsAndDestroysEveryOneOnItsOwnThread) {
  cTqGigECleaner cleaner;
  ASSERT_EQ(cleaner.status, 0u);
  EXPECT_STREQ(cleaner.GetName(), "GvCleanr");
  ASSERT_EQ(cleaner.Start(), 0u);

  uFate open, closed;
  ASSERT_EQ(cleaner.Dispose(new cFakeUpload(open, true)), 0u);
  ASSERT_EQ(cleaner.Dispose(new cFakeUpload(closed, false)), 0u);
  ASSERT_TRUE(Eventually([&] { return cleaner.DisposedCount() == 2; }, 5s));
  EXPECT_EQ(open.closes, 1);
  EXPECT_EQ(open.closedOn, "GvCleanr");
  EXPECT_EQ(open.destroyed, 1);
  EXPECT_EQ(open.destroyedOn, "GvCleanr");
  EXPECT_EQ(closed.closes, 0) << "a closed session is not closed again";
  EXPECT_EQ(closed.destroyed, 1);
  EXPECT_EQ(cleaner.Dispose(nullptr), StatusArgument);
}

TEST(GigECleaner, SessionsStillQueuedWhenItStopsAreDisposedOfAllTheSame) {
  cTqGigECleaner cleaner;
  ASSERT_EQ(cleaner.Start(), 0u);
  // Each close takes a while, so most of them are still queued at the stop.
  uFate fates[6];
  for (auto& f : fates) ASSERT_EQ(cleaner.Dispose(new cFakeUpload(f, true, 40ms)), 0u);
  ASSERT_EQ(cleaner.Stop(), 0u);
  ASSERT_EQ(cleaner.WaitFor(10000), 0u);
  EXPECT_EQ(cleaner.DisposedCount(), 6u);
  for (auto& f : fates) {
    EXPECT_EQ(f.closes, 1);
    EXPECT_EQ(f.destroyed, 1);
    EXPECT_EQ(f.destroyedOn, "GvCleanr");
  }

  // Once stopped it takes nothing: the caller keeps the session.
  uFate late;
  auto* session = new cFakeUpload(late, true);
  EXPECT_EQ(cleaner.Dispose(session), StatusPlatformFailure);
  EXPECT_EQ(late.destroyed, 0);
  delete session;
}

// ---------------------------------------------------------------------------
// Transport before Prepare

class cNoEvents : public pTqTransportObserver {
 public:
  void HandleTransportEvent(uint32_t, uint32_t, uintptr_t) override { ++count; }
  std::atomic<int> count{0};
};

TEST(GigETransport, KnowsNoDeviceBeforePrepareAndRefusesWhatNeedsTheDiscoverer) {
  cNoEvents events;
  cTqGigETransport transport(&events);
  ASSERT_EQ(transport.status, 0u);
  EXPECT_EQ(transport.GetDiscoverer(), nullptr);

  uint32_t count = 99, listed = 99;
  uint32_t ids[4] = {};
  EXPECT_EQ(transport.CountAllPossibleSessions(count, true), 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(transport.ListAllPossibleSessions(ids, 4, listed, count, false), 0u);
  EXPECT_EQ(listed, 0u);
  EXPECT_EQ(transport.CountAllPossibleUploads(count), 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(transport.IsSessionPossible(1));
  EXPECT_FALSE(transport.IsUploadPossible(1));
  EXPECT_FALSE(transport.IsUploadKnown(1));
  EXPECT_FALSE(transport.WasSessionReachable(1));

  pTqSession* session = reinterpret_cast<pTqSession*>(1);
  pTqUpload* upload = reinterpret_cast<pTqUpload*>(1);
  EXPECT_EQ(transport.InstantiateSession(1, session, true), StatusNoDevice);
  EXPECT_EQ(session, nullptr);
  EXPECT_EQ(transport.InstantiateUpload(1, upload, true), StatusNoDevice);
  EXPECT_EQ(upload, nullptr);
  EXPECT_EQ(transport.DiscardSession(1), StatusNoDevice);
  EXPECT_EQ(transport.DiscardUpload(1), StatusNoDevice);
  uDiscoveryData data;
  EXPECT_EQ(transport.GetDiscoveryData(1, data), StatusNoDevice);
  uint32_t id = 0;
  EXPECT_FALSE(transport.FindSessionByAddress(0x0101FEA9, id));

  EXPECT_EQ(transport.SetBootCapture(true), StatusState);
  EXPECT_FALSE(transport.HasCleaner()) << "no cleaner for a capture that could not start";
  EXPECT_EQ(transport.SeekSession(0x0101FEA9, true), StatusState);
  EXPECT_EQ(transport.ForceAddress("02:54:51:00:00:01", 1, 2, 3), StatusState);
  EXPECT_EQ(transport.Unprepare(), 0u);
  EXPECT_EQ(events.count, 0);
}

// A discoverer event for a device the transport has not seen makes its entry;
// the transport turns each event into the bus event it stands for. Driven
// here by hand, on the test's thread, as the discoverer's thread would.
class cRecordingObserver : public pTqTransportObserver {
 public:
  struct uSeen {
    uint32_t event, id;
    uintptr_t argument;
  };
  void HandleTransportEvent(uint32_t event, uint32_t id, uintptr_t argument) override {
    seen.push_back({event, id, argument});
  }
  std::vector<uSeen> seen;
};

TEST(GigETransport, TurnsDiscovererEventsIntoEntriesAndBusEvents) {
  cRecordingObserver events;
  cTqGigETransport transport(&events);
  constexpr uint32_t id = 0x000007;
  constexpr uint32_t address = 0x0701FEA9;  // 169.254.1.7, network order

  struct uStep {
    const char* what;
    uint32_t event, argument;
    int reported;  // -1: nothing
    uintptr_t value;
    bool possible, reachable;
  };
  const uStep steps[] = {
      {"found", TqDeviceEvent::Found, address, 0, address, true, false},
      {"reachable", TqDeviceEvent::Reachability, address, 8, address, true, true},
      {"controlled elsewhere", TqDeviceEvent::PrivilegeChanged, 2, 4, 2, true, true},
      {"any other holder", TqDeviceEvent::PrivilegeChanged, 3, 4, 2, true, true},
      {"free again", TqDeviceEvent::PrivilegeChanged, 0, 4, 6, true, true},
      {"unreachable", TqDeviceEvent::Reachability, 0, 8, 0, true, false},
      // Without a discoverer to ask, an IP change leaves it unreachable: lost.
      {"ip changed", TqDeviceEvent::IpChanged, 0, 2, 0, true, false},
      {"gone", TqDeviceEvent::Gone, 0, 2, 0, false, false},
      {"found again", TqDeviceEvent::Found, address, 0, address, true, false},
      {"unknown event", 3, 0, -1, 0, true, false},
  };
  for (const uStep& s : steps) {
    SCOPED_TRACE(s.what);
    events.seen.clear();
    transport.HandleDeviceChange(s.event, id, s.argument);
    if (s.reported < 0) {
      EXPECT_TRUE(events.seen.empty());
    } else {
      ASSERT_EQ(events.seen.size(), 1u);
      EXPECT_EQ(events.seen[0].event, static_cast<uint32_t>(s.reported));
      EXPECT_EQ(events.seen[0].id, id);
      EXPECT_EQ(events.seen[0].argument, s.value);
    }
    EXPECT_EQ(transport.IsSessionPossible(id), s.possible);
    EXPECT_EQ(transport.IsUploadPossible(id), s.possible);
    EXPECT_EQ(transport.IsUploadKnown(id), s.possible);
    EXPECT_EQ(transport.IsSessionReachable(id), s.reachable);
    EXPECT_FALSE(transport.HasUpload(id));
  }
  uint32_t count = 0;
  ASSERT_EQ(transport.CountAllPossibleSessions(count, false), 0u);
  EXPECT_EQ(count, 1u);
  ASSERT_EQ(transport.CountAllPossibleSessions(count, true), 0u);
  EXPECT_EQ(count, 0u);

  // A present device without a discoverer cannot be given a session.
  pTqSession* session = nullptr;
  EXPECT_EQ(transport.InstantiateSession(id, session, true), StatusState);
  EXPECT_EQ(transport.DiscardSession(id), StatusState) << "nothing to discard";
  EXPECT_EQ(transport.DiscardUpload(id), StatusState);
}

}  // namespace
