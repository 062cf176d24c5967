// Signals, timers, samples and events on their own (no event loop).
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>

#include "TqApi/runtime/cTqEvent.h"
#include "TqApi/runtime/cTqLookAllowance.h"
#include "TqApi/runtime/cTqSample.h"
#include "TqApi/runtime/cTqSignal.h"
#include "TqApi/runtime/cTqTimer.h"
#include "runtime/RuntimeTestKit.h"

namespace {

using rtkit::MsSince;

TEST(Signal, TwoSignalsBeforeAWaitWakeOneWaitOnly) {
  cTqSignal s(7);
  ASSERT_EQ(s.status, StatusOk);
  EXPECT_EQ(s.id, 7);
  EXPECT_EQ(s.kind, uint32_t(pTqSignaler::KindSignal));
  EXPECT_GE(s.GetHandle(), 0);
  EXPECT_EQ(s.WaitFor(10), StatusTimeout);  // not set at construction
  EXPECT_EQ(s.Signal(), StatusOk);
  EXPECT_EQ(s.Signal(), StatusOk);
  EXPECT_EQ(s.WaitFor(10), StatusOk);
  EXPECT_EQ(s.WaitFor(10), StatusTimeout);
}

TEST(Signal, WakesAWaiterOnAnotherThread) {
  cTqSignal s;
  EXPECT_EQ(s.id, 0);
  std::atomic<StatusCode> got{99};
  rtkit::FnThread waiter([&] {
    got = s.WaitFor(0);
    return StatusCode(0);
  });
  ASSERT_EQ(waiter.Start(), StatusOk);
  rtkit::SleepMs(50);
  EXPECT_EQ(got.load(), 99u);
  s.Signal();
  EXPECT_EQ(waiter.WaitFor(5000), StatusOk);
  EXPECT_EQ(got.load(), StatusOk);
}

TEST(Event, StaysSetForEveryWaiterUntilReset) {
  cTqEvent e;
  ASSERT_EQ(e.status, StatusOk);
  uint32_t value = 1234;
  EXPECT_EQ(e.WaitFor(10, &value), StatusTimeout);
  EXPECT_EQ(value, 1234u);  // untouched on time-out
  EXPECT_EQ(e.Signal(5), StatusOk);
  EXPECT_EQ(e.WaitFor(10, &value), StatusOk);
  EXPECT_EQ(value, 5u);
  value = 0;
  EXPECT_EQ(e.WaitFor(10, &value), StatusOk);
  EXPECT_EQ(value, 5u);
  EXPECT_EQ(e.WaitFor(0), StatusOk);  // without limit, already set
  EXPECT_EQ(e.Reset(), StatusOk);
  auto start = rtkit::Clock::now();
  EXPECT_EQ(e.WaitFor(10, &value), StatusTimeout);
  EXPECT_GE(MsSince(start), 9.0);
  EXPECT_EQ(e.GetValue(), 5u);  // Reset keeps the value
}

TEST(Event, ReleasesAllWaitersOnOtherThreads) {
  cTqEvent e;
  std::atomic<int> passed{0};
  auto body = [&] {
    uint32_t v = 0;
    if (e.WaitFor(0, &v) == StatusOk && v == 42) ++passed;
    return StatusCode(0);
  };
  rtkit::FnThread a(body), b(body);
  a.Start();
  b.Start();
  rtkit::SleepMs(30);
  EXPECT_EQ(passed.load(), 0);
  e.Signal(42);
  a.WaitFor(5000);
  b.WaitFor(5000);
  EXPECT_EQ(passed.load(), 2);
}

TEST(Event, LookForSeesASetEventAndGivesUpAfterItsLook) {
  cTqEvent e;
  EXPECT_FALSE(e.LookFor(std::chrono::microseconds(0)));
  auto start = rtkit::Clock::now();
  EXPECT_FALSE(e.LookFor(std::chrono::microseconds(2000)));
  const double looked = MsSince(start);
  EXPECT_GE(looked, 2.0);
  EXPECT_LT(looked, 1000.0);  // bounded: it never turns into a wait
  e.Signal(1);
  EXPECT_TRUE(e.LookFor(std::chrono::microseconds(0)) || e.LookFor(std::chrono::microseconds(1)));
  EXPECT_TRUE(e.LookFor(std::chrono::microseconds(2000)));
}

TEST(Event, LookForSeesASignalFromAnotherThread) {
  cTqEvent e, started;
  rtkit::FnThread setter([&] {
    started.Signal(0);
    e.Signal(7);
    return StatusCode(0);
  });
  setter.Start();
  ASSERT_EQ(started.WaitFor(5000), StatusOk);
  // Generous: the setter signals right after `started`; a busy machine may
  // hold it back, never for seconds.
  EXPECT_TRUE(e.LookFor(std::chrono::seconds(5)));
  EXPECT_EQ(e.GetValue(), 7u);
  setter.WaitFor(5000);
}

// A requester frees a record as soon as its look sees the event set, while the
// signalling thread may still be inside Signal: under TSan a look that
// returned before Signal let go of the event shows as a use after free or a race.
TEST(Event, MayBeDestroyedAsSoonAsALookSeesItSet) {
  for (int round = 0; round < 300; ++round) {
    auto* e = new cTqEvent;
    rtkit::FnThread setter([e] {
      e->Signal(3);
      return StatusCode(0);
    });
    setter.Start();
    const bool seen = e->LookFor(std::chrono::seconds(5)) || e->WaitFor(5000) == StatusOk;
    delete e;
    setter.WaitFor(5000);
    ASSERT_TRUE(seen) << "round " << round;
  }
}

// The look-before-sleep policy, with sleeps given as figures: a found thing
// or a sleep woken soon restores the longest look; a long sleep or a time-out
// after a failed look halves it down to the shortest.
TEST(LookAllowance, ShrinksAfterLongSleepsAndRecoversWhenALookWouldHavePaid) {
  using us = std::chrono::microseconds;
  if (!cTqLookAllowance::Worthwhile()) GTEST_SKIP() << "this process may run on one processor only";
  cTqLookAllowance look(us(200), us(2));
  EXPECT_EQ(look.Current(), us(200));
  struct tStep {
    us slept;
    bool woken;
    us after;
  } const steps[] = {
      {us(5000), true, us(100)},                             // woken long after: halved
      {us(5000), true, us(50)},  {us(1000), false, us(25)},  // time-out: halved
      {us(300), true, us(200)},  // woken within twice the longest look: restored
      {us(400), true, us(100)},  // exactly twice: not soon
      {us(50), false, us(50)},   // a time-out is never "soon"
      {us(5000), true, us(25)},  {us(5000), true, us(12)},  {us(5000), true, us(6)},
      {us(5000), true, us(3)},   {us(5000), true, us(2)},   {us(5000), true, us(2)},
  };
  for (const tStep& step : steps) {
    look.Slept(step.slept, step.woken);
    EXPECT_EQ(look.Current(), step.after) << step.slept.count() << " us, woken " << step.woken;
  }
  look.Found();
  EXPECT_EQ(look.Current(), us(200));
}

TEST(LookAllowance, NeverLooksWhenTheProcessHasOneProcessor) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  EXPECT_EQ(cTqLookAllowance::Worthwhile(), CPU_COUNT(&set) > 1);
  if (CPU_COUNT(&set) > 1) {
    EXPECT_GT(cTqLookAllowance(std::chrono::microseconds(10), std::chrono::microseconds(1))
                  .Current()
                  .count(),
              0);
  } else {
    EXPECT_EQ(cTqLookAllowance(std::chrono::microseconds(10), std::chrono::microseconds(1))
                  .Current()
                  .count(),
              0);
  }
}

TEST(Timer, ArmWakesAfterThePeriodAndThenPeriodically) {
  cTqTimer t(3);
  ASSERT_EQ(t.status, StatusOk);
  EXPECT_EQ(t.kind, uint32_t(pTqSignaler::KindTimer));
  EXPECT_FALSE(t.IsArmed());
  EXPECT_EQ(t.WaitFor(20), StatusTimeout);  // disarmed: never fires

  auto start = rtkit::Clock::now();
  ASSERT_EQ(t.Arm(100), StatusOk);
  EXPECT_TRUE(t.IsArmed());
  EXPECT_EQ(t.GetPeriod(), 100u);
  EXPECT_EQ(t.WaitFor(2000), StatusOk);
  double first = MsSince(start);
  EXPECT_GE(first, 95.0);
  EXPECT_LT(first, 600.0);
  EXPECT_EQ(t.WaitFor(2000), StatusOk);
  EXPECT_EQ(t.WaitFor(2000), StatusOk);
  double third = MsSince(start);
  EXPECT_GE(third, 295.0);
  EXPECT_LT(third, 1500.0);

  EXPECT_EQ(t.Disarm(), StatusOk);
  EXPECT_FALSE(t.IsArmed());
  EXPECT_EQ(t.WaitFor(250), StatusTimeout);
}

TEST(Timer, MissedExpiriesCollapseIntoOneWakeUp) {
  cTqTimer t;
  ASSERT_EQ(t.Arm(200), StatusOk);
  rtkit::SleepMs(500);  // two expiries pass unseen; the next is due at 600 ms
  EXPECT_EQ(t.WaitFor(1), StatusOk);
  EXPECT_EQ(t.WaitFor(1), StatusTimeout);  // the second one was not kept
  t.Disarm();
}

TEST(Timer, ResetRestartsTheCountdown) {
  cTqTimer t;
  ASSERT_EQ(t.Arm(100), StatusOk);
  rtkit::SleepMs(70);
  auto start = rtkit::Clock::now();
  ASSERT_EQ(t.Reset(0), StatusOk);  // the stored 100 ms, counted from now
  EXPECT_TRUE(t.IsArmed());
  EXPECT_EQ(t.WaitFor(2000), StatusOk);
  EXPECT_GE(MsSince(start), 95.0);

  start = rtkit::Clock::now();
  ASSERT_EQ(t.Reset(40), StatusOk);  // a new period is stored
  EXPECT_EQ(t.GetPeriod(), 40u);
  EXPECT_EQ(t.WaitFor(2000), StatusOk);
  EXPECT_GE(MsSince(start), 38.0);
  EXPECT_LT(MsSince(start), 95.0 + 500.0);

  ASSERT_EQ(t.Disarm(), StatusOk);
  ASSERT_EQ(t.Reset(0), StatusOk);  // Reset also re-arms a disarmed timer
  EXPECT_TRUE(t.IsArmed());
  EXPECT_EQ(t.WaitFor(2000), StatusOk);
  t.Disarm();
}

TEST(Timer, ZeroDelayExpiresOnceAtOnce) {
  cTqTimer t;
  ASSERT_EQ(t.Arm(0), StatusOk);
  EXPECT_EQ(t.WaitFor(200), StatusOk);
  EXPECT_EQ(t.WaitFor(100), StatusTimeout);
}

TEST(Sample, PushesMakeOneWakeUpAndPopInOrder) {
  cTqSample s(9);
  ASSERT_EQ(s.status, StatusOk);
  EXPECT_EQ(s.kind, uint32_t(pTqSignaler::KindSignal));
  uint32_t v = 77;
  EXPECT_EQ(s.Peek(v), StatusNoDevice);
  EXPECT_EQ(v, 77u);  // untouched when empty
  EXPECT_EQ(s.Pop(v), StatusNoDevice);
  EXPECT_EQ(v, 77u);

  EXPECT_EQ(s.Push(1), StatusOk);
  EXPECT_EQ(s.Push(2), StatusOk);
  EXPECT_EQ(s.WaitFor(10), StatusOk);
  EXPECT_EQ(s.WaitFor(10), StatusTimeout);  // one wake-up for both pushes
  EXPECT_EQ(s.Peek(v), StatusOk);
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(s.Pop(v), StatusOk);
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(s.Pop(v), StatusOk);
  EXPECT_EQ(v, 2u);
  EXPECT_EQ(s.Pop(v), StatusNoDevice);
}

TEST(Sample, ProducerAndConsumerOnTwoThreadsLoseNothing) {
  cTqSample s;
  const uint32_t total = 5000;
  rtkit::FnThread producer([&] {
    for (uint32_t i = 1; i <= total; ++i) s.Push(i);
    return StatusCode(0);
  });
  ASSERT_EQ(producer.Start(), StatusOk);
  uint32_t expected = 1;
  while (expected <= total) {
    ASSERT_EQ(s.WaitFor(5000), StatusOk);
    uint32_t v;
    while (s.Pop(v) == StatusOk) ASSERT_EQ(v, expected++);
  }
  producer.WaitFor(0);
}

}  // namespace
