// The locker and the thread class: recursion, the single-byte locked flag,
// start/stop/restart, timed joins, ids, names and the thread-local slot.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>

#include "TqApi/runtime/cTqLocker.h"
#include "TqApi/runtime/pTqThread.h"
#include "runtime/RuntimeTestKit.h"

namespace {

using rtkit::FnThread;
using rtkit::MsSince;

TEST(Locker, IsRecursiveAndItsFlagIsNotACount) {
  cTqLocker locker;
  ASSERT_EQ(locker.status, StatusOk);
  EXPECT_FALSE(locker.IsLocked());
  EXPECT_EQ(locker.Lock(), StatusOk);
  EXPECT_EQ(locker.Lock(), StatusOk);  // the owner may enter again
  EXPECT_TRUE(locker.IsLocked());
  EXPECT_EQ(locker.Unlock(), StatusOk);
  // One hold is still in place, yet the flag reads unlocked.
  EXPECT_FALSE(locker.IsLocked());

  std::atomic<bool> acquired{false};
  FnThread other([&] {
    locker.Lock();
    acquired = true;
    locker.Unlock();
    return StatusCode(0);
  });
  ASSERT_EQ(other.Start(), StatusOk);
  rtkit::SleepMs(100);
  EXPECT_FALSE(acquired.load()) << "another thread got in while one hold remained";
  EXPECT_EQ(locker.Unlock(), StatusOk);
  EXPECT_EQ(other.WaitFor(5000), StatusOk);
  EXPECT_TRUE(acquired.load());
}

TEST(Locker, FlagIsNotTiedToTheHoldingThread) {
  cTqLocker locker;
  locker.Lock();
  std::atomic<bool> seen{false};
  FnThread reader([&] {
    seen = locker.IsLocked();
    return StatusCode(0);
  });
  reader.Start();
  reader.WaitFor(0);
  EXPECT_TRUE(seen.load());
  locker.Unlock();
}

class GateThread : public pTqThread {
 public:
  StatusCode Body() override {
    ++runs;
    seenCurrent = pTqThread::Current();
    seenId = pTqThread::CurrentId();
    gate.WaitFor(0);
    return result;
  }
  cTqEvent gate;
  std::atomic<int> runs{0};
  std::atomic<pTqThread*> seenCurrent{nullptr};
  std::atomic<uint32_t> seenId{0};
  StatusCode result = 0;
};

TEST(Thread, NeverStartedIsNotAliveAndJoinsAtOnce) {
  GateThread t;
  EXPECT_FALSE(t.IsAlive());
  EXPECT_EQ(t.GetId(), 0u);
  EXPECT_EQ(t.WaitFor(0), StatusOk);
  EXPECT_EQ(t.Stop(), StatusNotSupported);  // the base has no way to stop a body
}

TEST(Thread, StartTwiceIsRefusedAndRestartGivesAFreshBody) {
  GateThread t;
  ASSERT_EQ(t.Start(), StatusOk);
  EXPECT_TRUE(t.IsAlive());
  EXPECT_EQ(t.Start(), StatusAlreadyActive);
  EXPECT_EQ(t.WaitFor(50), StatusTimeout);
  EXPECT_EQ(t.runs.load(), 1);

  t.gate.Signal(0);
  EXPECT_EQ(t.WaitFor(0), StatusOk);
  EXPECT_FALSE(t.IsAlive());
  EXPECT_TRUE(t.IsFinished());
  EXPECT_EQ(t.runs.load(), 1);

  t.gate.Reset();
  ASSERT_EQ(t.Start(), StatusOk);
  EXPECT_FALSE(t.IsFinished());  // cleared for the new body
  EXPECT_TRUE(t.IsAlive());
  ASSERT_TRUE(rtkit::WaitUntil([&] { return t.runs.load() == 2; }));
  t.gate.Signal(0);
  EXPECT_EQ(t.WaitFor(0), StatusOk);
}

TEST(Thread, WaitForTimesOutAfterAboutItsTime) {
  GateThread t;
  ASSERT_EQ(t.Start(), StatusOk);
  auto start = rtkit::Clock::now();
  EXPECT_EQ(t.WaitFor(200), StatusTimeout);
  double took = MsSince(start);
  EXPECT_GE(took, 195.0);
  EXPECT_LT(took, 1500.0);
  t.gate.Signal(0);
  EXPECT_EQ(t.WaitFor(0), StatusOk);
}

TEST(Thread, IdAndSlotBelongToTheBodysThread) {
  GateThread t;
  EXPECT_EQ(pTqThread::Current(), nullptr);  // the test's own thread
  ASSERT_EQ(t.Start(), StatusOk);
  uint32_t id = t.GetId();  // known as soon as Start returns
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, pTqThread::CurrentId());
  ASSERT_TRUE(rtkit::WaitUntil([&] { return t.seenId.load() != 0; }));
  EXPECT_EQ(t.seenId.load(), id);
  EXPECT_EQ(t.seenCurrent.load(), &t);
  t.gate.Signal(0);
  t.WaitFor(0);
}

TEST(Thread, NameReachesTheSystem) {
  GateThread t;
  t.SetName("GvEventNotifier");
  ASSERT_EQ(t.Start(), StatusOk);
  std::string comm;
  std::ifstream("/proc/self/task/" + std::to_string(t.GetId()) + "/comm") >> comm;
  EXPECT_EQ(comm, "GvEventNotifier");
  EXPECT_STREQ(t.GetName(), "GvEventNotifier");
  t.gate.Signal(0);
  t.WaitFor(0);

  GateThread longer;
  longer.SetName("AVeryLongThreadName");  // the system keeps 15 characters
  ASSERT_EQ(longer.Start(), StatusOk);
  std::ifstream("/proc/self/task/" + std::to_string(longer.GetId()) + "/comm") >> comm;
  EXPECT_EQ(comm, "AVeryLongThread");
  longer.gate.Signal(0);
  longer.WaitFor(0);
}

TEST(Thread, DestroyingAFinishedThreadReleasesIt) {
  // A thread object that ran and ended is destroyed without a further join
  // (the destructor joins the ended pthread); many of them in a row must not
  // leak threads or hang.
  for (int i = 0; i < 50; ++i) {
    GateThread t;
    t.gate.Signal(0);
    ASSERT_EQ(t.Start(), StatusOk);
    ASSERT_EQ(t.WaitFor(0), StatusOk);
  }
}

}  // namespace
