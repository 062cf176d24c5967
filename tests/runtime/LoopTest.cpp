// The event loops: attach limits, dispatch order, signal consumption, the
// drone's and handler's wake-ups, Send, the worker's batches and back-log
// ticks, the message heap, and the looper.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "TqApi/runtime/cTqLocker.h"
#include "TqApi/runtime/cTqMessageQueue.h"
#include "TqApi/runtime/cTqSignal.h"
#include "TqApi/runtime/cTqTimer.h"
#include "TqApi/runtime/pTqDrone.h"
#include "TqApi/runtime/pTqHandler.h"
#include "TqApi/runtime/pTqLooper.h"
#include "TqApi/runtime/pTqWorker.h"
#include "runtime/RuntimeTestKit.h"

namespace {

using rtkit::MsSince;
using rtkit::WaitUntil;

// Stands in for a UDP port: ready for as long as data waits (level
// triggered), and the loop does not take that readiness away; the handler
// reads the data (here: drains the counter).
class FakePort : public pTqSignaler {
 public:
  explicit FakePort(int32_t id) : pTqSignaler(id, KindPort) {}
  TqWaitHandle GetHandle() const override { return data.GetHandle(); }
  void Arrive() { data.Signal(); }
  void Read() { data.Consume(); }

 private:
  cTqSignal data;
};

// A signaler whose OnAttach/OnDetach answer what the test says.
class Picky : public cTqSignal {
 public:
  explicit Picky(int32_t id) : cTqSignal(id) {}
  StatusCode OnAttach() override { return attachAnswer; }
  StatusCode OnDetach() override { return detachAnswer; }
  StatusCode attachAnswer = StatusOk;
  StatusCode detachAnswer = StatusOk;
};

// Thread-safe record of what a loop did.
class Journal {
 public:
  void Add(const std::string& what) {
    cTqAutoLock hold(locker);
    entries.push_back(what);
  }
  std::vector<std::string> Get() {
    cTqAutoLock hold(locker);
    return entries;
  }
  size_t Size() {
    cTqAutoLock hold(locker);
    return entries.size();
  }

 private:
  cTqLocker locker;
  std::vector<std::string> entries;
};

// --- multiplexer ---------------------------------------------------------

class PlainLoop : public pTqMultiplexer {
 public:
  StatusCode Dispatch(StatusCode status, int32_t id, uint32_t kind) override {
    journal.Add(std::to_string(status) + ":" + std::to_string(id) + ":" + std::to_string(kind));
    return status == StatusTimeout ? StatusAborted : StatusOk;
  }
  StatusCode Ending(StatusCode status) override {
    endedWith = status;
    return status;
  }
  Journal journal;
  std::atomic<StatusCode> endedWith{0};
};

TEST(Multiplexer, AttachLimitsAndDetach) {
  PlainLoop loop;
  ASSERT_EQ(loop.status, StatusOk);
  std::vector<std::unique_ptr<cTqSignal>> signals;
  for (int i = 0; i < 64; ++i) signals.push_back(std::make_unique<cTqSignal>(i + 1));
  for (int i = 0; i < 63; ++i) ASSERT_EQ(loop.Attach(signals[i].get()), StatusOk) << i;
  EXPECT_EQ(loop.Attach(signals[63].get()), StatusSizeOutOfRange);
  EXPECT_EQ(loop.Attach(signals[0].get()), StatusSizeOutOfRange);  // full comes first
  EXPECT_EQ(loop.AttachedCount(), 63u);
  EXPECT_EQ(loop.Detach(signals[63].get()), StatusNoDevice);
  EXPECT_EQ(loop.Detach(signals[5].get()), StatusOk);
  EXPECT_EQ(loop.Attach(signals[6].get()), StatusAlreadyActive);
  EXPECT_EQ(loop.Attach(signals[63].get()), StatusOk);  // room again
  EXPECT_EQ(loop.Detach(signals[5].get()), StatusNoDevice);
  for (int i = 0; i < 64; ++i) loop.Detach(signals[i].get());
  EXPECT_EQ(loop.AttachedCount(), 0u);
}

TEST(Multiplexer, SignalerMayRefuseAttachAndDetach) {
  PlainLoop loop;
  Picky p(1);
  p.attachAnswer = StatusInUse;
  EXPECT_EQ(loop.Attach(&p), StatusInUse);
  EXPECT_EQ(loop.AttachedCount(), 0u);
  p.attachAnswer = StatusOk;
  EXPECT_EQ(loop.Attach(&p), StatusOk);
  p.detachAnswer = StatusInUse;
  EXPECT_EQ(loop.Detach(&p), StatusInUse);
  EXPECT_EQ(loop.AttachedCount(), 1u);
  p.detachAnswer = StatusOk;
  EXPECT_EQ(loop.Detach(&p), StatusOk);
}

TEST(Multiplexer, LowestReadyIndexFirstAndTimeOutReported) {
  PlainLoop loop;
  cTqTimer timer(11);
  FakePort port(12);
  cTqSignal signal(13);
  ASSERT_EQ(loop.Attach(&timer), StatusOk);
  ASSERT_EQ(loop.Attach(&port), StatusOk);
  ASSERT_EQ(loop.Attach(&signal), StatusOk);
  // All three ready before the loop first waits.
  signal.Signal();
  port.Arrive();
  timer.Arm(0);
  rtkit::SleepMs(20);
  loop.SetTimeout(150);
  ASSERT_EQ(loop.Start(), StatusOk);
  ASSERT_TRUE(WaitUntil([&] { return loop.journal.Size() >= 3; }));
  std::vector<std::string> got = loop.journal.Get();
  // Timer (attached first), then the port, which nobody reads so it stays
  // ready and keeps winning over the signal.
  EXPECT_EQ(got[0], "0:11:0");
  EXPECT_EQ(got[1], "0:12:2");
  EXPECT_EQ(got[2], "0:12:2");
  port.Read();
  loop.WaitFor(0);  // the next time-out ends this loop
  got = loop.journal.Get();
  ASSERT_GE(got.size(), 5u);
  size_t i = 0;
  while (got[i] == "0:11:0" || got[i] == "0:12:2") ++i;
  EXPECT_EQ(got[i], "0:13:1");  // the signal, consumed once
  EXPECT_EQ(got[i + 1], "17:0:1");
  EXPECT_EQ(got.size(), i + 2);
  EXPECT_EQ(loop.endedWith.load(), StatusAborted);  // Dispatch's result ends the loop
  for (pTqSignaler* s : std::vector<pTqSignaler*>{&timer, &port, &signal}) loop.Detach(s);
}

TEST(Multiplexer, BaseStopIsNotSupported) {
  PlainLoop loop;
  EXPECT_EQ(loop.Stop(), StatusNotSupported);
}

// --- drone ---------------------------------------------------------------

class TestDrone : public pTqDrone {
 public:
  StatusCode Starting() override {
    ++startings;
    if (failStarting) return StatusNoResources;  // before the base: started stays unset
    if (tick != nullptr) Attach(tick);
    if (data != nullptr) Attach(data);
    if (sig != nullptr) Attach(sig);
    return pTqDrone::Starting();
  }
  StatusCode Ending(StatusCode status) override {
    ++endings;
    if (tick != nullptr) Detach(tick);
    if (data != nullptr) Detach(data);
    if (sig != nullptr) Detach(sig);
    return pTqDrone::Ending(status);
  }
  void HandleTimeout() override { journal.Add("timeout"); }
  void HandleTick(int32_t id) override {
    lockedInHandler = lock.IsLocked();
    journal.Add("tick " + std::to_string(id));
  }
  void HandleData(int32_t id) override {
    journal.Add("data " + std::to_string(id));
    if (data != nullptr && ++dataCalls >= 3) data->Read();
  }
  void HandleSignal(int32_t id) override {
    journal.Add("signal " + std::to_string(id));
    // Signalled again while its handler runs: must wake the next turn.
    if (++signalCalls == 1) sig->Signal();
  }

  bool failStarting = false;
  cTqTimer* tick = nullptr;
  FakePort* data = nullptr;
  cTqSignal* sig = nullptr;
  Journal journal;
  std::atomic<int> startings{0}, endings{0}, dataCalls{0}, signalCalls{0};
  std::atomic<bool> lockedInHandler{false};
};

TEST(Drone, WakeOnlyLoopEndsOnStop) {
  TestDrone d;
  ASSERT_EQ(d.status, StatusOk);
  ASSERT_EQ(d.Start(), StatusOk);
  EXPECT_EQ(d.WaitStarted(2000), StatusOk);
  EXPECT_EQ(d.AttachedCount(), 1u);
  EXPECT_EQ(d.WaitFor(100), StatusTimeout);  // waits without limit
  EXPECT_EQ(d.Stop(), StatusOk);
  EXPECT_EQ(d.WaitFor(5000), StatusOk);
  EXPECT_EQ(d.endings.load(), 1);
  EXPECT_EQ(d.AttachedCount(), 0u);  // Ending detached wake
  EXPECT_TRUE(d.journal.Get().empty());

  // A stopped drone starts again.
  ASSERT_EQ(d.Start(), StatusOk);
  EXPECT_EQ(d.WaitStarted(2000), StatusOk);
  EXPECT_EQ(d.Stop(), StatusOk);
  EXPECT_EQ(d.WaitFor(5000), StatusOk);
  EXPECT_EQ(d.startings.load(), 2);
}

TEST(Drone, FailedStartingLeavesStartedUnset) {
  TestDrone d;
  d.failStarting = true;
  ASSERT_EQ(d.Start(), StatusOk);
  EXPECT_EQ(d.WaitFor(5000), StatusOk);  // the body ended through Ending
  EXPECT_EQ(d.WaitStarted(300), StatusTimeout);
  EXPECT_EQ(d.endings.load(), 1);
}

TEST(Drone, DispatchesByKindWithTheLockHeld) {
  TestDrone d;
  cTqTimer tick(21);
  FakePort port(22);
  cTqSignal sig(23);
  d.tick = &tick;
  d.data = &port;
  d.sig = &sig;
  ASSERT_EQ(d.Start(), StatusOk);
  ASSERT_EQ(d.WaitStarted(2000), StatusOk);
  tick.Arm(0);
  ASSERT_TRUE(WaitUntil([&] { return d.journal.Size() == 1; }));
  EXPECT_TRUE(d.lockedInHandler.load());
  // The port stays ready until its handler reads it (three turns here).
  port.Arrive();
  ASSERT_TRUE(WaitUntil([&] { return d.journal.Size() == 4; }));
  // A signal raised again inside its own handler is not lost.
  sig.Signal();
  ASSERT_TRUE(WaitUntil([&] { return d.journal.Size() == 6; }));
  rtkit::SleepMs(50);
  d.SetTimeout(30);
  sig.Signal();  // a turn to pick up the new time-out
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& e : d.journal.Get())
      if (e == "timeout") return true;
    return false;
  }));
  EXPECT_EQ(d.Stop(), StatusOk);
  EXPECT_EQ(d.WaitFor(5000), StatusOk);
  std::vector<std::string> got = d.journal.Get();
  std::vector<std::string> head(got.begin(), got.begin() + 7);
  EXPECT_EQ(head, (std::vector<std::string>{"tick 21", "data 22", "data 22", "data 22", "signal 23",
                                            "signal 23", "signal 23"}));
}

// Signals its dispatch; its handler may delete it.
class Noted : public cTqSignal {
 public:
  Noted(int32_t id, std::atomic<int>& dispatched) : cTqSignal(id), dispatched(dispatched) {}
  void OnDispatched() override { ++dispatched; }
  std::atomic<int>& dispatched;
};

TEST(Drone, HandlerMayDetachAndDeleteTheSignalerItWasCalledFor) {
  class SelfCleaning : public pTqDrone {
   public:
    StatusCode Starting() override {
      Attach(keepSig);
      Attach(dropSig);
      return pTqDrone::Starting();
    }
    void HandleSignal(int32_t id) override {
      if (id == 2 && dropSig != nullptr) {
        Detach(dropSig);
        delete dropSig;  // no OnDispatched may reach it afterwards
        dropSig = nullptr;
      }
      ++handled;
    }
    StatusCode Ending(StatusCode status) override {
      Detach(keepSig);
      return pTqDrone::Ending(status);
    }
    Noted* keepSig = nullptr;
    Noted* dropSig = nullptr;
    std::atomic<int> handled{0};
  } d;
  std::atomic<int> dispatched{0};
  Noted keepSig(1, dispatched);
  d.keepSig = &keepSig;
  d.dropSig = new Noted(2, dispatched);
  Noted* drop = d.dropSig;
  ASSERT_EQ(d.Start(), StatusOk);
  ASSERT_EQ(d.WaitStarted(2000), StatusOk);
  keepSig.Signal();
  ASSERT_TRUE(WaitUntil([&] { return dispatched.load() == 1; }));
  drop->Signal();
  ASSERT_TRUE(WaitUntil([&] { return d.handled.load() == 2; }));
  keepSig.Signal();
  ASSERT_TRUE(WaitUntil([&] { return dispatched.load() == 2; }));
  EXPECT_EQ(d.handled.load(), 3);
  EXPECT_EQ(d.AttachedCount(), 2u);  // wake and keepSig
  d.Stop();
  EXPECT_EQ(d.WaitFor(5000), StatusOk);
}

// --- handler -------------------------------------------------------------

class TestHandler : public pTqHandler {
 public:
  void HandleMessage(cTqMessage* m) override {
    if (block != nullptr && m->type == 0) block->WaitFor(0);
    m->param = 1000 + m->type;  // visible to a sender
    handledOn = pTqThread::CurrentId();
    if (keepType >= 0 && m->type == keepType) {
      keep = 1;
      kept = m;
    }
    journal.Add(std::to_string(m->type));  // last: tests wait on the journal
  }
  void DiscardMessage(cTqMessage* m) override { journal.Add("discard " + std::to_string(m->type)); }
  cTqEvent* block = nullptr;
  int keepType = -1;
  cTqMessage* kept = nullptr;
  Journal journal;
  std::atomic<uint32_t> handledOn{0};
};

TEST(Handler, SendReturnsAfterTheMessageWasHandledAndKeepsIt) {
  TestHandler h;
  ASSERT_EQ(h.Start(), StatusOk);
  ASSERT_EQ(h.WaitStarted(2000), StatusOk);
  cTqMessage m(5, 0, 16, 0);
  ASSERT_EQ(m.status, StatusOk);
  EXPECT_EQ(h.Send(&m), StatusOk);
  EXPECT_EQ(m.param, 1005u);  // HandleMessage has run
  EXPECT_EQ(h.handledOn.load(), h.GetId());
  EXPECT_EQ(m.autoDelete, 1);  // restored
  EXPECT_EQ(m.done, nullptr);
  EXPECT_EQ(h.Send(&m), StatusOk);  // still ours: send it again
  EXPECT_EQ(h.journal.Size(), 2u);
  h.Stop();
  h.WaitFor(0);
}

TEST(Handler, PostAfterStopIsRefusedAndTheMessageStaysWithTheCaller) {
  TestHandler h;
  ASSERT_EQ(h.Start(), StatusOk);
  ASSERT_EQ(h.WaitStarted(2000), StatusOk);
  EXPECT_EQ(h.Stop(), StatusOk);
  auto* m = new cTqMessage(1, 0, 0, 0);
  EXPECT_EQ(h.Post(m), StatusPlatformFailure);
  cTqMessage sent(2);
  EXPECT_EQ(h.Send(&sent), StatusPlatformFailure);  // returns at once
  h.WaitFor(0);
  delete m;  // the caller still owns it (a double delete would show in ASan)
  // After the loop ended (also without Stop) posts are refused too.
  auto* late = new cTqMessage(3);
  EXPECT_EQ(h.Post(late), StatusPlatformFailure);
  delete late;
}

TEST(Handler, EveryWakeUpDrainsTheQueueByPriority) {
  TestHandler h;
  cTqEvent gate;
  h.block = &gate;
  ASSERT_EQ(h.Start(), StatusOk);
  ASSERT_EQ(h.WaitStarted(2000), StatusOk);
  ASSERT_EQ(h.Post(new cTqMessage(0, 0, 0, 0)), StatusOk);  // holds the loop
  ASSERT_TRUE(WaitUntil([&] { return h.PendingCount() == 0; }));
  for (int i = 1; i <= 6; ++i)
    ASSERT_EQ(h.Post(new cTqMessage(i, 0, 0, (i % 2) ? 255 : 0)), StatusOk);
  gate.Signal(0);
  ASSERT_TRUE(WaitUntil([&] { return h.journal.Size() == 7; }));
  // Priority first, then the order posted.
  EXPECT_EQ(h.journal.Get(), (std::vector<std::string>{"0", "1", "3", "5", "2", "4", "6"}));
  h.Stop();
  h.WaitFor(0);
}

TEST(Handler, KeptMessagesStayWithTheHandlerAndStopWaitsForTheTurn) {
  TestHandler h;
  h.keepType = 7;
  cTqEvent gate;
  h.block = &gate;
  ASSERT_EQ(h.Start(), StatusOk);
  ASSERT_EQ(h.WaitStarted(2000), StatusOk);
  ASSERT_EQ(h.Post(new cTqMessage(7)), StatusOk);
  ASSERT_TRUE(WaitUntil([&] { return h.journal.Size() == 1; }));
  ASSERT_NE(h.kept, nullptr);
  delete h.kept;  // ours now (ASan catches a loop that also deleted it)

  // Queue two behind a blocked message, stop, then release: the turn in
  // progress still empties the queue, the loop leaves after it.
  ASSERT_EQ(h.Post(new cTqMessage(0)), StatusOk);
  ASSERT_TRUE(WaitUntil([&] { return h.PendingCount() == 0; }));
  ASSERT_EQ(h.Post(new cTqMessage(8)), StatusOk);
  cTqMessage sent(9);
  rtkit::FnThread sender([&] { return h.Send(&sent); });
  ASSERT_EQ(sender.Start(), StatusOk);
  ASSERT_TRUE(WaitUntil([&] { return h.PendingCount() == 2; }));
  // The blocked turn handles the rest of the queue once released; a Stop
  // given now takes effect after it.
  h.Stop();
  gate.Signal(0);
  EXPECT_EQ(sender.WaitFor(5000), StatusOk);
  EXPECT_EQ(h.WaitFor(5000), StatusOk);
  std::vector<std::string> got = h.journal.Get();
  EXPECT_EQ(got.size(), 4u);
  EXPECT_EQ(sent.done, nullptr);
}

// Holds its loop in Starting until the test opens the gate.
class GatedHandler : public TestHandler {
 public:
  StatusCode Starting() override {
    startGate.WaitFor(0);
    return pTqHandler::Starting();
  }
  cTqEvent startGate;
};

TEST(Handler, StopWithQueuedMessagesDiscardsThemAndReleasesSenders) {
  GatedHandler h;
  ASSERT_EQ(h.Start(), StatusOk);
  // The loop has not waited yet: these queue up, then the stop is the first
  // thing its first turn sees.
  ASSERT_EQ(h.Post(new cTqMessage(1)), StatusOk);
  ASSERT_EQ(h.Post(new cTqMessage(2)), StatusOk);
  cTqMessage sent(3);
  rtkit::FnThread sender([&] { return h.Send(&sent); });
  ASSERT_EQ(sender.Start(), StatusOk);
  ASSERT_TRUE(WaitUntil([&] { return h.PendingCount() == 3; }));
  EXPECT_EQ(h.Stop(), StatusOk);
  h.startGate.Signal(0);
  EXPECT_EQ(sender.WaitFor(5000), StatusOk);  // released although never handled
  EXPECT_EQ(h.WaitFor(5000), StatusOk);
  std::vector<std::string> got = h.journal.Get();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"discard 1", "discard 2", "discard 3"}));
  EXPECT_EQ(sent.param, 0u);  // not handled
  EXPECT_EQ(sent.autoDelete, 1);
}

TEST(Handler, SendFromTheHandlersOwnThreadIsRefused) {
  class SelfSender : public pTqHandler {
   public:
    void HandleMessage(cTqMessage* m) override {
      if (m->type != 1) return;
      cTqMessage inner(2);
      result = Send(&inner);
    }
    std::atomic<StatusCode> result{0};
  } h;
  ASSERT_EQ(h.Start(), StatusOk);
  cTqMessage m(1);
  EXPECT_EQ(h.Send(&m), StatusOk);
  EXPECT_EQ(h.result.load(), StatusPlatformFailure);
  h.Stop();
  h.WaitFor(0);
}

// --- worker --------------------------------------------------------------

class TestWorker : public pTqWorker {
 public:
  StatusCode Starting() override {
    if (tick != nullptr) Attach(tick);
    if (data != nullptr) Attach(data);
    return pTqWorker::Starting();
  }
  StatusCode Ending(StatusCode status) override {
    if (tick != nullptr) Detach(tick);
    if (data != nullptr) Detach(data);
    endedWith = status;
    return pTqWorker::Ending(status);
  }
  StatusCode HandleMessage(cTqMessage* m) override {
    cTqAutoLock hold(timesMutex);
    times.push_back(MsSince(start));
    order.push_back(m->type);
    lockedInHandler = lock.IsLocked();
    if (m->type == keepType) {
      keep = 1;
      kept = m;
    }
    return m->type == failType ? StatusUnexpected : StatusOk;
  }
  void DiscardMessage(cTqMessage* m) override {
    cTqAutoLock hold(timesMutex);
    discarded.push_back(m->type);
  }
  StatusCode HandleTick(int32_t id) override {
    ticks.Add("tick " + std::to_string(id));
    return StatusOk;
  }
  StatusCode HandleData(int32_t id) override {
    ticks.Add("data " + std::to_string(id));
    if (data != nullptr) data->Read();
    return StatusOk;
  }
  StatusCode HandleError(StatusCode status) override {
    errors.Add(std::to_string(status));
    return swallowErrors ? StatusOk : status;
  }
  uint32_t LoopTimeout() const { return timeout.load(); }

  rtkit::Clock::time_point start = rtkit::Clock::now();
  cTqLocker timesMutex;
  std::vector<double> times;
  std::vector<int32_t> order;
  std::vector<int32_t> discarded;
  int32_t failType = -1;
  int32_t keepType = -1;
  cTqMessage* kept = nullptr;
  bool swallowErrors = false;
  cTqTimer* tick = nullptr;
  FakePort* data = nullptr;
  Journal ticks, errors;
  std::atomic<bool> lockedInHandler{true};
  std::atomic<StatusCode> endedWith{0};
};

TEST(Worker, TakesFivePerWakeUpThenFivePerBacklogTick) {
  TestWorker w;
  ASSERT_EQ(w.status, StatusOk);
  EXPECT_EQ(w.GetTimeout(), 250u);
  // Twelve messages queued before the loop runs: one wake-up for all.
  for (int i = 0; i < 12; ++i) ASSERT_EQ(w.Post(new cTqMessage(i, 0, 0, 255)), StatusOk);
  w.start = rtkit::Clock::now();
  ASSERT_EQ(w.Start(), StatusOk);
  ASSERT_TRUE(WaitUntil([&] {
    cTqAutoLock hold(w.timesMutex);
    return w.times.size() == 12;
  }));
  ASSERT_TRUE(WaitUntil([&] { return w.LoopTimeout() == 0; }));  // unlimited again
  std::vector<double> t;
  {
    cTqAutoLock hold(w.timesMutex);
    t = w.times;
  }
  // Batch boundaries: 5 together, 5 about 250 ms later, 2 about 250 ms later.
  // The boundaries wait for the backlog tick, so their lower bound holds on
  // any machine; a busy one may stretch a batch, but not to a tick's length.
  EXPECT_LT(t[4] - t[0], 200.0);
  EXPECT_GE(t[5] - t[4], 240.0);
  EXPECT_LT(t[5] - t[4], 2000.0);
  EXPECT_LT(t[9] - t[5], 200.0);
  EXPECT_GE(t[10] - t[9], 240.0);
  EXPECT_LT(t[10] - t[9], 2000.0);
  EXPECT_LT(t[11] - t[10], 200.0);
  EXPECT_FALSE(w.lockedInHandler.load());  // handlers run without the lock
  EXPECT_EQ(w.Stop(), StatusOk);
  EXPECT_EQ(w.WaitFor(5000), StatusOk);
  EXPECT_EQ(w.endedWith.load(), StatusOk);
}

TEST(Worker, EachPostWakesItOnce) {
  TestWorker w;
  ASSERT_EQ(w.Start(), StatusOk);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(w.Post(new cTqMessage(i, 0, 0, 255)), StatusOk);
    ASSERT_TRUE(WaitUntil(
        [&] {
          cTqAutoLock hold(w.timesMutex);
          return w.times.size() == size_t(i + 1);
        },
        1000));
  }
  w.Stop();
  w.WaitFor(0);
}

TEST(Worker, PriorityThenHeapOrder) {
  TestWorker w;
  const int prio[] = {0, 255, 0, 255, 255, 0, 255};
  for (int i = 0; i < 7; ++i)
    ASSERT_EQ(w.Post(new cTqMessage(i, 0, 0, uint8_t(prio[i]))), StatusOk);
  ASSERT_EQ(w.Start(), StatusOk);
  ASSERT_TRUE(WaitUntil([&] {
    cTqAutoLock hold(w.timesMutex);
    return w.order.size() == 7;
  }));
  std::vector<int32_t> order;
  {
    cTqAutoLock hold(w.timesMutex);
    order = w.order;
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(prio[order[i]], 255) << i;
  for (int i = 4; i < 7; ++i) EXPECT_EQ(prio[order[i]], 0) << i;
  w.Stop();
  w.WaitFor(0);
}

TEST(Worker, TicksAndDataGoToTheirHandlersWithoutTheBatch) {
  TestWorker w;
  cTqTimer tick(31);
  FakePort port(32);
  w.tick = &tick;
  w.data = &port;
  ASSERT_EQ(w.Start(), StatusOk);
  ASSERT_TRUE(WaitUntil([&] { return w.AttachedCount() == 3; }));
  tick.Arm(0);
  ASSERT_TRUE(WaitUntil([&] { return w.ticks.Size() == 1; }));
  port.Arrive();
  ASSERT_TRUE(WaitUntil([&] { return w.ticks.Size() == 2; }));
  EXPECT_EQ(w.ticks.Get(), (std::vector<std::string>{"tick 31", "data 32"}));
  w.Stop();
  EXPECT_EQ(w.WaitFor(5000), StatusOk);
  EXPECT_EQ(w.AttachedCount(), 0u);
}

TEST(Worker, FailedMessageGoesToHandleErrorWhichMayEndTheLoop) {
  {
    TestWorker w;  // the base HandleError passes the failure on: loop ends
    w.failType = 2;
    for (int i = 0; i < 4; ++i)
      ASSERT_EQ(w.Post(new cTqMessage(i, 0, 0, uint8_t(255 - i))), StatusOk);
    ASSERT_EQ(w.Start(), StatusOk);
    ASSERT_EQ(w.WaitFor(5000), StatusOk);
    EXPECT_EQ(w.endedWith.load(), StatusUnexpected);
    EXPECT_EQ(w.errors.Get(), std::vector<std::string>{"1002"});
    cTqAutoLock hold(w.timesMutex);
    EXPECT_EQ(w.order.size(), 3u);      // the batch stopped at the failure
    EXPECT_EQ(w.discarded.size(), 1u);  // the rest was discarded by Ending
    auto* late = new cTqMessage(9);
    EXPECT_EQ(w.Post(late), StatusPlatformFailure);  // nobody would read it
    delete late;
  }
  {
    TestWorker w;  // like the library's workers: errors are swallowed
    w.failType = 2;
    w.swallowErrors = true;
    for (int i = 0; i < 4; ++i) ASSERT_EQ(w.Post(new cTqMessage(i, 0, 0, 255)), StatusOk);
    ASSERT_EQ(w.Start(), StatusOk);
    ASSERT_TRUE(WaitUntil([&] {
      cTqAutoLock hold(w.timesMutex);
      return w.order.size() == 4;
    }));
    EXPECT_EQ(w.WaitFor(50), StatusTimeout);  // still running
    w.Stop();
    EXPECT_EQ(w.WaitFor(5000), StatusOk);
  }
}

TEST(Worker, KeptMessagesAreLeftToTheHandler) {
  TestWorker w;
  w.keepType = 4;
  cTqMessage owned(5, 0, 0, 255);
  owned.autoDelete = 0;  // the poster keeps this one
  ASSERT_EQ(w.Post(new cTqMessage(4, 0, 0, 255)), StatusOk);
  ASSERT_EQ(w.Post(&owned), StatusOk);
  ASSERT_EQ(w.Start(), StatusOk);
  ASSERT_TRUE(WaitUntil([&] {
    cTqAutoLock hold(w.timesMutex);
    return w.order.size() == 2;
  }));
  cTqMessage* kept;
  {
    cTqAutoLock hold(w.timesMutex);
    kept = w.kept;
  }
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->type, 4);
  delete kept;  // ASan reports it if the loop had deleted it too
  w.Stop();
  EXPECT_EQ(w.WaitFor(5000), StatusOk);
  EXPECT_EQ(owned.type, 5);
}

TEST(Worker, PostAfterStopIsRefused) {
  TestWorker w;
  ASSERT_EQ(w.Start(), StatusOk);
  EXPECT_EQ(w.Stop(), StatusOk);
  auto* m = new cTqMessage(1, 0, 0, 255);
  EXPECT_EQ(w.Post(m), StatusPlatformFailure);
  delete m;
  EXPECT_EQ(w.WaitFor(5000), StatusOk);
  // Started again, it takes posts again.
  ASSERT_EQ(w.Start(), StatusOk);
  EXPECT_EQ(w.Post(new cTqMessage(2, 0, 0, 255)), StatusOk);
  ASSERT_TRUE(WaitUntil([&] {
    cTqAutoLock hold(w.timesMutex);
    return w.order.size() == 1;
  }));
  w.Stop();
  w.WaitFor(0);
}

// --- queue and messages --------------------------------------------------

TEST(MessageQueue, EqualPrioritiesComeOutInTheOrderPushed) {
  // Pops between pushes too: the order must hold however the heap is shaped
  // when a message arrives.
  struct Case {
    std::string script;  // letters push a message of that name, '-' pops one
    std::string order;
  } cases[] = {
      {"ABCDE", "ABCDE"},
      {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOPQRST"},
      {"ABC-DE-FG", "ABCDEFG"},
      {"A-B-C", "ABC"},
  };
  for (const Case& c : cases) {
    cTqMessageQueue q;
    std::string got;
    cTqMessage* m;
    for (char step : c.script) {
      if (step == '-') {
        ASSERT_EQ(q.Pop(m), StatusOk);
        got += char(m->type);
        delete m;
      } else {
        ASSERT_EQ(q.Push(new cTqMessage(step, 0, 0, 7)), StatusOk);
      }
    }
    while (q.Pop(m) == StatusOk) {
      got += char(m->type);
      delete m;
    }
    EXPECT_EQ(got, c.order) << c.script;
    EXPECT_EQ(q.Pop(m), StatusEmpty);
  }
}

TEST(MessageQueue, MixedPrioritiesComeOutHighestFirst) {
  struct Case {
    std::vector<int> priorities;
    std::string order;  // by push index, as letters
  } cases[] = {
      {{0, 255, 0, 255}, "BDAC"},
      {{1, 2, 3, 4, 5}, "EDCBA"},
      {{5, 5, 9, 5, 5, 5}, "CABDEF"},
      {{0, 255, 0, 255, 0, 255}, "BDFACE"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    cTqMessageQueue q;
    for (size_t i = 0; i < c.priorities.size(); ++i)
      q.Push(new cTqMessage(int32_t('A' + i), 0, 0, uint8_t(c.priorities[i])));
    std::string got;
    cTqMessage* m;
    while (q.Pop(m) == StatusOk) {
      got += char(m->type);
      delete m;
    }
    EXPECT_EQ(got, c.order);
  }
}

TEST(MessageQueue, DestructorDeletesOnlyAutoDeleteMessages) {
  cTqMessage kept(1);
  kept.autoDelete = 0;
  {
    cTqMessageQueue q;
    q.Push(new cTqMessage(2));
    q.Push(&kept);
  }  // ASan: the heap message freed, the stack one untouched
  EXPECT_EQ(kept.type, 1);
}

TEST(Message, DataIsZeroFilled) {
  cTqMessage m(3, 4, 64, 255);
  ASSERT_EQ(m.status, StatusOk);
  EXPECT_EQ(m.size, 64u);
  for (uint32_t i = 0; i < m.size; ++i) ASSERT_EQ(m.data[i], 0);
  EXPECT_EQ(m.autoDelete, 1);
  EXPECT_EQ(m.priority, 255);
  cTqMessage empty(1);
  EXPECT_EQ(empty.data, nullptr);
  EXPECT_EQ(empty.size, 0u);
}

// --- looper --------------------------------------------------------------

class TestLooper : public pTqLooper {
 public:
  StatusCode Looping(StatusCode status) override {
    journal.Add(std::to_string(status));
    return StatusOk;
  }
  StatusCode Ending(StatusCode status) override {
    journal.Add("end " + std::to_string(status));
    return status;
  }
  Journal journal;
};

TEST(Looper, TouchPeriodAndStop) {
  TestLooper l;
  ASSERT_EQ(l.status, StatusOk);
  ASSERT_EQ(l.Start(), StatusOk);
  rtkit::SleepMs(50);
  EXPECT_EQ(l.journal.Size(), 0u);  // period 0: waits for a touch only
  l.Touch();
  ASSERT_TRUE(WaitUntil([&] { return l.journal.Size() == 1; }));
  EXPECT_EQ(l.journal.Get()[0], "0");
  l.SetPeriod(40);
  l.Touch();  // picks up the period
  ASSERT_TRUE(WaitUntil([&] { return l.journal.Size() >= 3; }));
  EXPECT_EQ(l.journal.Get()[2], "17");
  EXPECT_EQ(l.Stop(), StatusOk);
  EXPECT_EQ(l.WaitFor(5000), StatusOk);
  EXPECT_EQ(l.journal.Get().back(), "end 0");
}

}  // namespace
