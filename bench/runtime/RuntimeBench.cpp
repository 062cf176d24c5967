// Cost of one message hop to an event-loop thread: Send round trip to a
// handler, Post + dispatch to a handler and to a worker. The baseline is the
// same two-thread round trip with nothing but two events, so the ratio shows
// what the loop machinery adds to the bare wake-ups. On a virtual machine
// the wake-up of an idle CPU dominates every figure; `taskset -c 0` keeps
// both threads on one CPU and shows the hop itself.
#include <benchmark/benchmark.h>

#include <atomic>

#include "TqApi/runtime/cTqEvent.h"
#include "TqApi/runtime/pTqHandler.h"
#include "TqApi/runtime/pTqThread.h"
#include "TqApi/runtime/pTqWorker.h"

namespace {

// Baseline: ping on one event, pong on another; both reset by their waiter.
class PongThread : public pTqThread {
 public:
  StatusCode Body() override {
    for (;;) {
      ping.WaitFor(0);
      ping.Reset();
      if (quit.load()) return StatusOk;
      pong.Signal(0);
    }
  }
  cTqEvent ping, pong;
  std::atomic<bool> quit{false};
};

void BM_Baseline_EventRoundTrip(benchmark::State& state) {
  PongThread t;
  t.Start();
  for (auto _ : state) {
    t.ping.Signal(0);
    t.pong.WaitFor(0);
    t.pong.Reset();
  }
  t.quit = true;
  t.ping.Signal(0);
  t.WaitFor(0);
}
BENCHMARK(BM_Baseline_EventRoundTrip)->UseRealTime();

class EchoHandler : public pTqHandler {
 public:
  void HandleMessage(cTqMessage* m) override {
    if (m->type == 1) handled.Signal(0);
  }
  cTqEvent handled;
};

void BM_HandlerSend(benchmark::State& state) {
  EchoHandler h;
  h.Start();
  h.WaitStarted(0);
  cTqMessage m(0, 0, 350, 0);  // a firmware chunk's worth of data
  for (auto _ : state) benchmark::DoNotOptimize(h.Send(&m));
  h.Stop();
  h.WaitFor(0);
}
BENCHMARK(BM_HandlerSend)->UseRealTime();

void BM_HandlerPostDispatch(benchmark::State& state) {
  EchoHandler h;
  h.Start();
  h.WaitStarted(0);
  for (auto _ : state) {
    h.Post(new cTqMessage(1, 0, 0, 0));
    h.handled.WaitFor(0);
    h.handled.Reset();
  }
  h.Stop();
  h.WaitFor(0);
}
BENCHMARK(BM_HandlerPostDispatch)->UseRealTime();

class EchoWorker : public pTqWorker {
 public:
  StatusCode HandleMessage(cTqMessage*) override {
    handled.Signal(0);
    return StatusOk;
  }
  cTqEvent handled;
};

void BM_WorkerPostDispatch(benchmark::State& state) {
  EchoWorker w;
  w.Start();
  for (auto _ : state) {
    w.Post(new cTqMessage(1, 0, 0, 255));
    w.handled.WaitFor(0);
    w.handled.Reset();
  }
  w.Stop();
  w.WaitFor(0);
}
BENCHMARK(BM_WorkerPostDispatch)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
