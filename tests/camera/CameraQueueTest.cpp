// The camera object over a session without a network: the open mode its
// access flags and reachability choose, register and memory requests split
// to the session's limits, and the frame queue with its looper: callbacks on
// the "TqFmLoop" thread, observer events, waits, the deadlock report, the
// object lock given up while waiting, and closing with frames queued.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TqApi/camera/pTqCamera.h"
#include "TqApi/runtime/pTqThread.h"
#include "TqApi/stream/cTqFrameLooper.h"
#include "camera/FakeSession.h"
#include "camera/TraceFile.h"
#include "camera/Watchdog.h"

namespace {

using namespace std::chrono_literals;

[[maybe_unused]] auto* const cleanup = ::testing::AddGlobalTestEnvironment(new TraceFileCleanup);

const char* const deadlockText =
    "Deadlock!  You cannot call this TqAPI function from your frame callback.";

template <typename F>
bool Eventually(F f, std::chrono::milliseconds limit = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!f()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class Camera : public pTqCamera {
 public:
  using pTqCamera::pTqCamera;
  StatusCode Opening(StatusCode status, uint32_t access) override {
    lastAccess = access;
    return status != StatusOk ? status : openingResult;
  }
  StatusCode openingResult = StatusOk;
  uint32_t lastAccess = 0;
};

struct Recorder : pTqCameraObserver {
  void HandleCameraEvent(pTqRawCamera*, uint32_t event, uintptr_t value) override {
    std::lock_guard<std::mutex> hold(lock);
    events.emplace_back(event, value);
  }
  std::vector<std::pair<uint32_t, uintptr_t>> Events() {
    std::lock_guard<std::mutex> hold(lock);
    return events;
  }
  size_t Count(uint32_t event) {
    size_t n = 0;
    for (const auto& e : Events()) n += e.first == event;
    return n;
  }
  std::mutex lock;
  std::vector<std::pair<uint32_t, uintptr_t>> events;
};

// What frame callbacks saw; one per test, reached through a global because
// a callback gets nothing but its frame.
struct Callbacks {
  void Clear() {
    std::lock_guard<std::mutex> hold(lock);
    frames.clear();
    onLooper.clear();
  }
  std::vector<void*> Frames() {
    std::lock_guard<std::mutex> hold(lock);
    return frames;
  }
  std::mutex lock;
  std::vector<void*> frames;
  std::vector<bool> onLooper;
  std::function<void(void*)> also;
};
Callbacks seen;

// Recorded after `also` has run, so that a test that sees the frame sees what
// the callback did too.
void Done(void* frame) {
  const pTqThread* current = pTqThread::Current();
  if (seen.also) seen.also(frame);
  std::lock_guard<std::mutex> hold(seen.lock);
  seen.frames.push_back(frame);
  seen.onLooper.push_back(current != nullptr && std::string(current->GetName()) == "TqFmLoop");
}

class CameraQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    seen.Clear();
    seen.also = nullptr;
    camera = std::make_unique<Camera>(&session, 0x000042);
    ASSERT_EQ(camera->status, StatusOk);
    camera->SetObserver(&recorder);
    camera->Lock();
  }
  void TearDown() override {
    // Closing waits until every callback has run; only then may `also` change.
    if (camera->IsOpen()) camera->Close();
    seen.also = nullptr;
    camera->Unlock();
    camera.reset();
  }
  void OpenAndCapture(uint32_t mode = 2) {
    ASSERT_EQ(camera->Open(0), StatusOk);
    ASSERT_EQ(camera->CaptureStart(mode), StatusOk);
  }

  FakeSession session;
  Recorder recorder;
  std::unique_ptr<Camera> camera;
  int frameStore[20] = {};
  void* Frame(int i) { return &frameStore[i]; }
};

TEST(CameraOpen, ModeFollowsAccessFlagsAndReachability) {
  struct Case {
    bool reachable;
    uint32_t access;
    StatusCode status;
    uint32_t flags;  // session open flags
  };
  const Case cases[] = {
      {true, 0x00, StatusOk, pTqSession::OpenControl},
      {true, 0x02, StatusOk, pTqSession::OpenMonitor},
      {true, 0x10, StatusOk, pTqSession::OpenNoAccess},
      {true, 0x12, StatusOk, pTqSession::OpenNoAccess},
      {true, 24, StatusOk, pTqSession::OpenNoAccess},
      {false, 0x10, StatusOk, pTqSession::OpenNoAccess},
      {false, 24, StatusOk, pTqSession::OpenNoAccess},
      {false, 0x00, StatusNoContact, 0},
      {false, 0x02, StatusNoContact, 0},
      {false, 0x08, StatusNoContact, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.reachable) + " access " + std::to_string(c.access));
    FakeSession session;
    session.hasAddress = c.reachable;
    Camera camera(&session, 1);
    cTqAutoLock hold(camera);
    EXPECT_EQ(camera.Open(c.access), c.status);
    EXPECT_EQ(session.openFlags, c.flags);
    if (c.status != StatusOk) continue;
    EXPECT_EQ(camera.lastAccess, c.access);
    EXPECT_EQ(camera.IsReadWrite(), c.flags == pTqSession::OpenControl);
    EXPECT_EQ(camera.Open(c.access), StatusAlreadyActive);
    EXPECT_EQ(camera.Close(), StatusOk);
    EXPECT_FALSE(camera.IsOpen());
  }
}

TEST(CameraOpen, AFailedOpeningHookClosesTheSessionAgain) {
  FakeSession session;
  Camera camera(&session, 1);
  cTqAutoLock hold(camera);
  camera.openingResult = StatusPlatformFailure;
  EXPECT_EQ(camera.Open(0), StatusPlatformFailure);
  EXPECT_FALSE(session.IsOpen());
  EXPECT_EQ(session.closes, 1);
  session.openStatus = StatusInUse;
  EXPECT_EQ(camera.Open(0), StatusInUse);
  EXPECT_EQ(session.closes, 1);
}

TEST_F(CameraQueueTest, RegistersAndMemoryAreSplitToWhatTheSessionTakes) {
  ASSERT_EQ(camera->Open(0), StatusOk);
  std::vector<uint32_t> addresses(300), values(300);
  for (uint32_t i = 0; i < 300; ++i) {
    addresses[i] = 0x1000 + 4 * i;
    session.registers[addresses[i]] = i * 3;
  }
  uint32_t done = 0;
  ASSERT_EQ(camera->RegistersRead(300, addresses.data(), values.data(), done), StatusOk);
  EXPECT_EQ(done, 300u);
  EXPECT_EQ(values[299], 897u);
  EXPECT_EQ(session.batches, (std::vector<uint32_t>{135, 135, 30}));
  session.batches.clear();
  std::vector<uint32_t> ones(100, 1);
  ASSERT_EQ(camera->RegistersWrite(100, addresses.data(), ones.data(), done), StatusOk);
  EXPECT_EQ(done, 100u);
  EXPECT_EQ(session.batches, (std::vector<uint32_t>{67, 33}));
  // A failure part-way tells how far it came.
  session.registers.erase(addresses[200]);
  EXPECT_EQ(camera->RegistersRead(300, addresses.data(), values.data(), done), StatusInternal);
  EXPECT_EQ(done, 200u);

  session.registers[addresses[200]] = 0;
  std::vector<uint8_t> memory(1200);
  ASSERT_EQ(camera->MemoryRead(0x1000, memory.data(), 1200), StatusOk);
  EXPECT_EQ(session.memorySizes, (std::vector<uint32_t>{536, 536, 128}));

  session.registers[0x2000] = 0xAAAA5555;
  ASSERT_EQ(camera->RegisterWrite(0x2000, 0x0000FFFF, 0x00FF00FFu), StatusOk);
  EXPECT_EQ(session.registers[0x2000], 0xAA0055FFu);
  ASSERT_EQ(camera->RegisterWrite(0x2000, 7u, true), StatusOk);
  EXPECT_EQ(camera->RegisterExists(0x2000), StatusOk);
  EXPECT_EQ(camera->RegisterExists(0x7FFF0), StatusNoDevice);
  session.linked = false;
  EXPECT_EQ(camera->RegisterExists(0x2000), StatusNoContact);
  EXPECT_EQ(camera->Ping(), StatusNoContact);
}

TEST_F(CameraQueueTest, CaptureStartChecksStateContactAndMode) {
  EXPECT_EQ(camera->CaptureStart(2), StatusState);  // not open
  ASSERT_EQ(camera->Open(0), StatusOk);
  session.linked = false;
  EXPECT_EQ(camera->CaptureStart(2), StatusNoContact);
  session.linked = true;
  EXPECT_EQ(camera->CaptureStart(0), StatusArgument);
  session.captureStatus = StatusNotSupported;
  EXPECT_EQ(camera->CaptureStart(1), StatusNotSupported);
  uint32_t capturing = 9;
  ASSERT_EQ(camera->CaptureQuery(capturing), StatusOk);
  EXPECT_EQ(capturing, 0u);
  ASSERT_EQ(camera->CaptureStart(2), StatusOk);
  EXPECT_EQ(camera->CaptureStart(2), StatusState);
  ASSERT_EQ(camera->CaptureQuery(capturing), StatusOk);
  EXPECT_EQ(capturing, 1u);
  ASSERT_EQ(camera->CaptureEnd(), StatusOk);
  ASSERT_EQ(camera->CaptureQuery(capturing), StatusOk);
  EXPECT_EQ(capturing, 0u);
}

TEST_F(CameraQueueTest, EnqueueNeedsCaptureQueueingAFreeRecordAndANewFrame) {
  ASSERT_EQ(camera->Open(0), StatusOk);
  EXPECT_EQ(camera->EnqueueFrame(Frame(0), Done), StatusState);  // not capturing
  ASSERT_EQ(camera->CaptureStart(2), StatusOk);
  ASSERT_EQ(camera->EnableQueueing(false), StatusOk);
  EXPECT_EQ(camera->EnqueueFrame(Frame(0), Done), StatusState);
  ASSERT_EQ(camera->EnableQueueing(true), StatusOk);
  EXPECT_EQ(camera->EnqueueFrame(nullptr, Done), StatusArgument);
  for (int i = 0; i < 15; ++i) ASSERT_EQ(camera->EnqueueFrame(Frame(i), Done), StatusOk) << i;
  EXPECT_EQ(camera->EnqueueFrame(Frame(3), Done), StatusState);  // queued already
  EXPECT_EQ(camera->EnqueueFrame(Frame(15), Done), StatusNoResources);
  // A finished frame gives its record back.
  ASSERT_EQ(camera->FrameFilled(Frame(4)), StatusOk);
  ASSERT_TRUE(Eventually([] { return seen.Frames().size() == 1; }));
  EXPECT_EQ(camera->EnqueueFrame(Frame(15), Done), StatusOk);
}

TEST_F(CameraQueueTest, FinishedFramesAreReportedInOrderOnTheLooperThread) {
  OpenAndCapture();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(camera->EnqueueFrame(Frame(i), Done), StatusOk);
  EXPECT_EQ(camera->WaitForFrameDone(Frame(2), 50), StatusTimeout);
  ASSERT_EQ(camera->FrameExposed(Frame(2)), StatusOk);
  EXPECT_EQ(camera->WaitForExposureDone(Frame(2), 100), StatusTimeout)
      << "exposure reported before anyone waited is not kept";
  // The report counts only once someone waits, and nothing tells this thread
  // when the wait has begun: report again until the wait is over.
  std::atomic<bool> waited{false};
  std::thread expose([&] {
    while (!waited.load()) {
      camera->FrameExposed(Frame(2));
      std::this_thread::sleep_for(5ms);
    }
  });
  EXPECT_EQ(camera->WaitForExposureDone(Frame(2), 5000), StatusOk);
  waited = true;
  expose.join();

  ASSERT_EQ(camera->FrameFilled(Frame(1)), StatusOk);
  ASSERT_EQ(camera->FrameFilled(Frame(0)), StatusOk);
  EXPECT_EQ(camera->FrameFilled(Frame(7)), StatusNoDevice);
  ASSERT_TRUE(Eventually([] { return seen.Frames().size() == 2; }));
  EXPECT_EQ(seen.Frames(), (std::vector<void*>{Frame(1), Frame(0)}));
  EXPECT_EQ(camera->WaitForFrameDone(Frame(0), 100), StatusNoDevice) << "no longer queued";
  EXPECT_EQ(recorder.Count(pTqRawCamera::EventQueueEmpty), 0u);

  std::thread fill([&] {
    std::this_thread::sleep_for(50ms);
    camera->FrameFilled(Frame(2));
  });
  EXPECT_EQ(camera->WaitForFrameDone(Frame(2), 5000), StatusOk);
  fill.join();
  EXPECT_EQ(camera->WaitForQueueEmpty(5000), StatusOk);
  ASSERT_TRUE(Eventually([&] { return recorder.Count(pTqRawCamera::EventQueueEmpty) == 1; }));
  {
    std::lock_guard<std::mutex> hold(seen.lock);
    ASSERT_EQ(seen.onLooper.size(), 3u);
    for (bool b : seen.onLooper) EXPECT_TRUE(b);
  }
  const auto events = recorder.Events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0],
            std::make_pair(pTqRawCamera::EventFrameDone, reinterpret_cast<uintptr_t>(Frame(1))));
  EXPECT_EQ(events[2],
            std::make_pair(pTqRawCamera::EventFrameDone, reinterpret_cast<uintptr_t>(Frame(2))));
  EXPECT_EQ(events[3].first, pTqRawCamera::EventQueueEmpty);
}

TEST_F(CameraQueueTest, AFrameCallbackThatWaitsIsReportedAndRefused) {
  OpenAndCapture();
  const size_t mark = TraceMark();
  std::atomic<StatusCode> fromCallback{0};
  std::atomic<StatusCode> emptyFromCallback{0};
  seen.also = [&](void*) {
    // As the public layer would: the object lock around the call.
    camera->Lock();
    fromCallback = camera->WaitForFrameDone(Frame(1), 0);
    emptyFromCallback = camera->WaitForQueueEmpty(0);
    camera->Unlock();
  };
  ASSERT_EQ(camera->EnqueueFrame(Frame(0), Done), StatusOk);
  ASSERT_EQ(camera->EnqueueFrame(Frame(1), Done), StatusOk);
  // The callback takes the object lock, as a public call would.
  camera->Unlock();
  ASSERT_EQ(camera->FrameFilled(Frame(0)), StatusOk);
  const bool reported = Eventually([] { return seen.Frames().size() == 1; });
  camera->Lock();
  ASSERT_TRUE(reported);
  EXPECT_EQ(fromCallback.load(), StatusState);
  EXPECT_EQ(emptyFromCallback.load(), StatusState);
  seen.also = nullptr;
  // The looper is not stuck: the other frame still completes.
  ASSERT_EQ(camera->FrameFilled(Frame(1)), StatusOk);
  EXPECT_EQ(camera->WaitForQueueEmpty(5000), StatusOk);
  if (TraceOn()) {
    EXPECT_EQ(Reports(deadlockText, mark), 2);
  }
}

TEST_F(CameraQueueTest, ACallbackMayUseTheCameraWhileTheCallerWaitsWithTheLock) {
  OpenAndCapture();
  std::atomic<StatusCode> requeued{99};
  seen.also = [&](void* frame) {
    if (frame != Frame(1)) return;
    camera->Lock();
    requeued = camera->EnqueueFrame(Frame(1), Done);
    camera->Unlock();
  };
  ASSERT_EQ(camera->EnqueueFrame(Frame(0), Done), StatusOk);
  ASSERT_EQ(camera->EnqueueFrame(Frame(1), Done), StatusOk);
  std::thread receiver([&] {
    std::this_thread::sleep_for(50ms);
    camera->FrameFilled(Frame(1));
    Eventually([&] { return requeued.load() != 99; });
    camera->FrameFilled(Frame(0));
  });
  // This thread holds the object lock (SetUp) while it waits.
  EXPECT_EQ(camera->WaitForFrameDone(Frame(0), 10000), StatusOk);
  receiver.join();
  EXPECT_EQ(requeued.load(), StatusOk);
  EXPECT_TRUE(camera->IsLocked());
  // The callback refers to this test's locals: gone before they are.
  ASSERT_TRUE(Eventually([] { return seen.Frames().size() == 2; }));
  seen.also = nullptr;
}

TEST_F(CameraQueueTest, CloseReportsEveryQueuedFrameAndThenClosesTheSession) {
  OpenAndCapture();
  for (int i = 0; i < 5; ++i) ASSERT_EQ(camera->EnqueueFrame(Frame(i), Done), StatusOk);
  // A callback that tries to queue again while the camera closes is refused.
  std::atomic<int> refused{0};
  seen.also = [&](void* frame) {
    camera->Lock();
    if (camera->EnqueueFrame(frame, Done) == StatusState) ++refused;
    camera->Unlock();
  };
  ASSERT_EQ(camera->Close(), StatusOk);
  seen.also = nullptr;
  EXPECT_EQ(seen.Frames().size(), 5u);
  EXPECT_EQ(refused.load(), 5);
  EXPECT_EQ(session.popFrames.load(), 1);
  EXPECT_FALSE(session.IsOpen());
  ASSERT_TRUE(Eventually([&] { return recorder.Count(pTqRawCamera::EventQueueEmpty) == 1; }));
  EXPECT_EQ(camera->Close(), StatusNoMore);
}

TEST_F(CameraQueueTest, EndingWithFramesQueuedStopsTheStreamOnlyWhenTheQueueRunsEmpty) {
  OpenAndCapture(pTqRawCamera::CaptureStream);
  ASSERT_EQ(camera->EnqueueFrame(Frame(0), Done), StatusOk);
  ASSERT_EQ(camera->CaptureEnd(), StatusOk);
  EXPECT_EQ(camera->CaptureEnd(), StatusState);
  EXPECT_EQ(camera->EnqueueFrame(Frame(1), Done), StatusState);
  {
    std::lock_guard<std::mutex> hold(session.lock);
    EXPECT_EQ(session.captureModes, (std::vector<uint32_t>{1}));
  }
  ASSERT_EQ(camera->FrameFilled(Frame(0)), StatusOk);
  EXPECT_TRUE(Eventually([&] {
    std::lock_guard<std::mutex> hold(session.lock);
    return session.captureModes == std::vector<uint32_t>{1, 0};
  }));
  // A frame still queued after acquisition ended is reported when the camera closes.
  ASSERT_EQ(camera->CaptureStart(2), StatusOk);
  ASSERT_EQ(camera->EnqueueFrame(Frame(2), Done), StatusOk);
  ASSERT_EQ(camera->CaptureEnd(), StatusOk);
  ASSERT_EQ(camera->Close(), StatusOk);
  EXPECT_EQ(seen.Frames(), (std::vector<void*>{Frame(0), Frame(2)}));
  ASSERT_EQ(camera->Open(0), StatusOk);
  // With nothing queued the stream stops at once.
  ASSERT_EQ(camera->CaptureStart(pTqRawCamera::CaptureStream), StatusOk);
  ASSERT_EQ(camera->CaptureEnd(), StatusOk);
  std::lock_guard<std::mutex> hold(session.lock);
  EXPECT_EQ(session.captureModes, (std::vector<uint32_t>{1, 0, 1, 0}));
}

TEST_F(CameraQueueTest, SessionLossEndsCaptureAndUnplugs) {
  OpenAndCapture();
  session.HandleEvent(pTqSessionObserver::EventLost);
  EXPECT_FALSE(camera->IsPlugged());
  uint32_t capturing = 1;
  ASSERT_EQ(camera->CaptureQuery(capturing), StatusOk);
  EXPECT_EQ(capturing, 0u);
  session.HandleEvent(pTqSessionObserver::EventBack);
  EXPECT_TRUE(camera->IsPlugged());
  const auto events = recorder.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, pTqRawCamera::EventUnplugged);
  EXPECT_EQ(events[1].first, pTqRawCamera::EventPlugged);
}

TEST_F(CameraQueueTest, OperationsWithoutTheLockAreReported) {
  ASSERT_EQ(camera->Open(0), StatusOk);
  const size_t mark = TraceMark();
  uint32_t value = 0;
  EXPECT_EQ(camera->RegisterRead(0x0A00, value), StatusOk);
  if (TraceOn()) {
    EXPECT_EQ(Reports("The camera must be locked!", mark), 0);
  }
  camera->Unlock();
  EXPECT_EQ(camera->RegisterRead(0x0A00, value), StatusOk);  // it still goes on
  EXPECT_EQ(camera->Ping(), StatusOk);
  camera->Lock();
  if (TraceOn()) {
    EXPECT_EQ(Reports("The camera must be locked!", mark), 2);
  }
}

// What the library's close of a camera does to the object: frames dropped
// under the object lock, the wait for the queue to run empty without it (the
// frame callbacks need the lock), the close under the lock again; then, as
// the registry discards the object, a second close when it is still open.
struct LibraryClose {
  StatusCode wait = 99;
  StatusCode close = 99;
  void Run(pTqRawCamera& camera) {
    {
      cTqAutoLock hold(camera);
      camera.DequeueFrames();
    }
    wait = camera.WaitForQueueEmpty(0);
    cTqAutoLock hold(camera);
    close = camera.Close();
    if (camera.IsOpen()) camera.Close();
  }
};

TEST(CameraClose, TheLibrarysOwnCloseWritesNoLockGuardLineAndMisuseStillDoes) {
  if (!TraceOn()) GTEST_SKIP() << "the trace log is off (no TqDebug.dll here)";
  const char* const guard = "The camera must be locked!";
  for (const bool queued : {false, true}) {
    SCOPED_TRACE(queued ? "frames queued" : "not capturing");
    FakeSession session;
    Camera camera(&session, 1);
    int frames[3] = {};
    {
      cTqAutoLock hold(camera);
      ASSERT_EQ(camera.Open(0), StatusOk);
      if (queued) {
        ASSERT_EQ(camera.CaptureStart(2), StatusOk);
        for (int& f : frames) ASSERT_EQ(camera.EnqueueFrame(&f, nullptr), StatusOk);
      }
    }
    const size_t mark = TraceMark();
    LibraryClose close;
    close.Run(camera);
    EXPECT_EQ(close.wait, StatusOk);
    EXPECT_EQ(close.close, StatusOk);
    EXPECT_FALSE(session.IsOpen());
    EXPECT_EQ(Reports(guard, mark), 0);

    // A close without the lock is the caller's mistake, and said so.
    {
      cTqAutoLock hold(camera);
      ASSERT_EQ(camera.Open(0), StatusOk);
    }
    EXPECT_EQ(camera.Close(), StatusOk);
    EXPECT_GE(Reports(guard, mark), 1);
  }
}

// No thread of a frame looper runs in this program.
bool NoFrameLooperThread() {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == "TqFmLoop") return false;
  }
  return true;
}

struct CloseInCallback {
  std::unique_ptr<Camera> camera;
  bool asked = false;  // what the public close asks before it gives up the handle
  LibraryClose close;
  std::promise<void> done;
};
CloseInCallback* closing = nullptr;

void CloseFromCallback(void*) {
  closing->asked = closing->camera->OnLooperThread();
  closing->close.Run(*closing->camera);
  // The registry destroys the object it discarded: here on the looper's own
  // thread, which the object would otherwise wait for.
  closing->camera.reset();
  closing->done.set_value();
}

TEST(CameraClose, FromAFrameCallbackIsRefusedWithTheDeadlockReportAndWaitsForNothing) {
  FakeSession session;
  CloseInCallback state;
  closing = &state;
  state.camera = std::make_unique<Camera>(&session, 9);
  int frames[2] = {};
  {
    cTqAutoLock hold(*state.camera);
    ASSERT_EQ(state.camera->Open(0), StatusOk);
    ASSERT_EQ(state.camera->CaptureStart(2), StatusOk);
    ASSERT_EQ(state.camera->EnqueueFrame(&frames[0], CloseFromCallback), StatusOk);
    ASSERT_EQ(state.camera->EnqueueFrame(&frames[1], nullptr), StatusOk);
  }
  const size_t mark = TraceMark();
  std::future<void> finished = state.done.get_future();
  FinishesWithin(20s, "a close from a frame callback", [&] {
    ASSERT_EQ(state.camera->FrameFilled(&frames[0]), StatusOk);
    finished.wait();
  });
  closing = nullptr;
  // The waits were refused: the callback's thread would have waited for itself.
  EXPECT_TRUE(state.asked);
  EXPECT_EQ(state.close.wait, StatusState);
  EXPECT_EQ(state.close.close, StatusState);
  if (TraceOn()) {
    // The question, the wait, both closes and the destruction.
    EXPECT_EQ(Reports(deadlockText, mark), 5);
  }
  // The looper, let go by the object it served, ends on its own.
  EXPECT_TRUE(Eventually(NoFrameLooperThread, 10000ms));
}

struct LooperRecorder : pTqFrameLooperObserver {
  void HandleFrameDone(void* frame) override {
    std::lock_guard<std::mutex> hold(lock);
    log.push_back(frame);
    if (onDone) onDone(frame);
  }
  void HandleQueueEmpty() override {
    std::lock_guard<std::mutex> hold(lock);
    log.push_back(nullptr);
  }
  std::vector<void*> Log() {
    std::lock_guard<std::mutex> hold(lock);
    return log;
  }
  std::mutex lock;
  std::vector<void*> log;  // null: queue empty
  std::function<void(void*)> onDone;
};

TEST(FrameLooper, ReportsFinishedFramesInOrderAndTheEmptyQueueOnce) {
  LooperRecorder rec;
  cTqFrameLooper looper(&rec);
  ASSERT_EQ(looper.status, StatusOk);
  ASSERT_EQ(looper.Start(), StatusOk);
  int f[4];
  EXPECT_TRUE(looper.IsIdle());
  for (int& x : f) ASSERT_EQ(looper.Push(&x), StatusOk);
  EXPECT_EQ(looper.Push(&f[0]), StatusAlreadyActive);
  EXPECT_EQ(looper.Count(), 4u);
  EXPECT_FALSE(looper.IsIdle());
  ASSERT_EQ(looper.Finish(&f[2]), StatusOk);
  EXPECT_EQ(looper.Finish(&f[2]), StatusNoDevice);
  ASSERT_TRUE(Eventually([&] { return rec.Log().size() == 1; }));
  ASSERT_EQ(looper.FinishAll(), StatusOk);
  ASSERT_TRUE(Eventually([&] { return looper.IsIdle(); }));
  EXPECT_EQ(rec.Log(), (std::vector<void*>{&f[2], &f[0], &f[1], &f[3], nullptr}));
  // A frame pushed from a report keeps the queue from being reported empty.
  rec.onDone = [&](void* frame) {
    if (frame == &f[0]) looper.Push(&f[1]);
  };
  ASSERT_EQ(looper.Push(&f[0]), StatusOk);
  ASSERT_EQ(looper.Finish(&f[0]), StatusOk);
  ASSERT_TRUE(Eventually([&] { return rec.Log().size() == 6; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(rec.Log().size(), 6u);
  EXPECT_EQ(looper.Count(), 1u);
  ASSERT_EQ(looper.Stop(), StatusOk);
  ASSERT_EQ(looper.WaitFor(5000), StatusOk);
  EXPECT_EQ(looper.Push(&f[2]), StatusPlatformFailure);
}

}  // namespace
