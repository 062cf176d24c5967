// The library's life around the calls of other threads: closes of the wrong
// kind of handle, callbacks that end while being unregistered, and
// un-initialisation while calls run, from a callback, and what it leaves.
#include <dirent.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <set>

#include "TqApi/loader/TqLoaderCodes.h"
#include "TqApi/loader/cTqGigEUpload.h"
#include "api/ApiTestKit.h"

namespace apitest {
namespace {

// A close of the other kind of handle names the mistake and closes nothing.
TEST(ApiLifecycleTest, CloseOfTheOtherKindOfHandleIsWrongKind) {
  API_NEEDS_NETWORK();
  cWorld world(2, {"--cameras", "2", "--skip-boot"});
  ASSERT_EQ(world.initResult, TqOk);
  ASSERT_TRUE(WaitForCameras(2));
  ASSERT_TRUE(WaitForLoader(2));
  tTqHandle camera = nullptr;
  tTqHandle loader = nullptr;
  ASSERT_EQ(TqCameraOpen(1, TQ_OPEN_CONTROL, &camera), TqOk);
  ASSERT_EQ(BldrCameraOpen(2, &loader), TqOk);

  struct uCase {
    const char* what;
    tTqResult (*close)(tTqHandle);
    tTqHandle handle;
  } cases[] = {
      {"TqCameraClose of a loader", TqCameraClose, loader},
      {"BldrCameraClose of a camera", BldrCameraClose, camera},
  };
  for (const uCase& c : cases) EXPECT_EQ(c.close(c.handle), TqErrWrongKind) << c.what;

  // Both handles are still open and work.
  uint32_t locked = 7;
  EXPECT_EQ(BldrIsFlashLocked(loader, &locked), TqOk);
  uint32_t address = 0x0A00, value = 0, done = 0;
  EXPECT_EQ(TqRegisterRead(camera, 1, &address, &value, &done), TqOk);
  EXPECT_EQ(TqCameraClose(camera), TqOk);
  EXPECT_EQ(BldrCameraClose(loader), TqOk);
  EXPECT_EQ(TqCameraClose(camera), TqErrHandle) << "a closed handle is no handle";
  EXPECT_EQ(BldrCameraClose(loader), TqErrHandle);
}

// A loader that stays busy after an erase: the erase gives up with a result
// the wizard counts as a failed load, and a close that waited behind it
// returns; the process-wide busy limit is shortened for the test.
TEST(ApiLifecycleTest, EraseOfALoaderBusyForEverEndsAndTheCloseBehindItReturns) {
  API_NEEDS_NETWORK();
  const std::string devices = testing::TempDir() + "api-busy-loader.json";
  {
    std::ofstream file(devices);
    file << R"([{"eraseBlockMs": 600000}])";
  }
  struct uRestore {
    ~uRestore() { cTqGigEUpload::SetBusyLimit(LoaderBusyLimit); }
  } restore;
  cTqGigEUpload::SetBusyLimit(1500);
  cWorld world(1, {"--devices", devices, "--skip-boot"});
  ASSERT_EQ(world.initResult, TqOk);
  ASSERT_TRUE(WaitForCameras(1));
  ASSERT_TRUE(WaitForLoader(1));
  tTqHandle handle = nullptr;
  ASSERT_EQ(BldrCameraOpen(1, &handle), TqOk);

  auto erase = std::async(std::launch::async, [&] { return BldrErase(handle, 1, 0); });
  ASSERT_TRUE(
      WaitUntil([&] { return world.sim->State("cam1")["loader"]["busy"].get<bool>(); }, 10s));
  auto close = std::async(std::launch::async, [&] { return BldrCameraClose(handle); });
  const bool ended = erase.wait_for(30s) == std::future_status::ready &&
                     close.wait_for(30s) == std::future_status::ready;
  if (!ended) {
    ADD_FAILURE() << "the erase of a loader busy for ever never ends";
    world.sim->Control({{"cmd", "power-off"}, {"device", "cam1"}});
  }
  const tTqResult erased = erase.get();
  EXPECT_NE(erased, TqOk);
  EXPECT_NE(erased, TqErrAborted) << "a failed load, not a cancel";
  EXPECT_NE(erased, TqErrRejected) << "a failed load, not a verification failure";
  EXPECT_EQ(erased, TqErrTimeout);
  EXPECT_EQ(close.get(), TqOk);
}

// --- callbacks that are unregistered while they run -------------------------

int64_t Now() {
  return Clock::now().time_since_epoch().count();
}

// What a test's callback works on: freed by the test once unregistering has
// returned, so a call that comes later reads freed memory (the address
// sanitizer build stops there; the plain build sees it in `late`).
struct uCallbackContext {
  bool hold = false;  // the first call waits for the test to unregister
  std::atomic<bool> entered{false};
  std::atomic<bool> unregistering{false};
  std::atomic<int64_t> returnedAt{0};
  std::atomic<int> calls{0};
};

std::mutex freedLock;
std::set<const void*> freed;
std::atomic<int> late{0};

// A fresh context; its address may be one freed before.
uCallbackContext* NewContext(bool hold) {
  auto* context = new uCallbackContext;
  context->hold = hold;
  std::lock_guard<std::mutex> guard(freedLock);
  freed.erase(context);
  return context;
}

void Free(uCallbackContext* context) {
  {
    std::lock_guard<std::mutex> hold(freedLock);
    freed.insert(context);
  }
  delete context;
}

void CallbackBody(void* raw) {
  {
    std::lock_guard<std::mutex> hold(freedLock);
    if (freed.count(raw) != 0) {
      ++late;
      return;
    }
  }
  auto* context = static_cast<uCallbackContext*>(raw);
  ++context->calls;
  if (!context->hold || context->entered.exchange(true)) return;
  WaitUntil([&] { return context->unregistering.load(); }, 10s);
  // Time for an unregistering that does not wait to return and free.
  std::this_thread::sleep_for(300ms);
  context->returnedAt = Now();
  ++context->calls;
}

void LinkCallbackOne(void* context, uint32_t, uint32_t, uint32_t) {
  CallbackBody(context);
}
void LinkCallbackTwo(void* context, uint32_t, uint32_t, uint32_t) {
  CallbackBody(context);
}
void EventCallback(void* context, tTqHandle, const tTqCameraEvent*, uint32_t) {
  CallbackBody(context);
}

std::atomic<tTqResult> selfUnregistered{1234};
void UnregistersItself(void*, uint32_t, uint32_t, uint32_t) {
  selfUnregistered = TqLinkCallbackUnRegister(UnregistersItself, TqLinkCameraArrived);
}

// Waits for the holding callback to be entered, making the camera arrive
// again (power cycle) when the first arrival came before the registration.
bool WaitEntered(cWorld& world, uCallbackContext& context) {
  if (WaitUntil([&] { return context.entered.load(); }, 10s)) return true;
  world.sim->Control({{"cmd", "power-cycle"}, {"device", "cam1"}});
  return WaitUntil([&] { return context.entered.load(); }, 20s);
}

// Link callbacks: unregistering the one that runs waits for it; one queued
// behind it for the same event, unregistered meanwhile, is not called; one
// that unregisters itself from inside its call does not wait for itself.
TEST(ApiLifecycleTest, UnregisteringALinkCallbackWaitsForItsCallInProgress) {
  API_NEEDS_NETWORK();
  late = 0;
  for (const bool behind : {false, true}) {
    SCOPED_TRACE(behind ? "the callback behind the running one" : "the running callback");
    cWorld world(1, {"--cameras", "1", "--skip-boot"});
    ASSERT_EQ(world.initResult, TqOk);
    // The map calls callbacks in address order: the lower one is entered
    // first and holds the event while the other waits behind it.
    const bool oneFirst = reinterpret_cast<uintptr_t>(&LinkCallbackOne) <
                          reinterpret_cast<uintptr_t>(&LinkCallbackTwo);
    tTqLinkCallback first = oneFirst ? LinkCallbackOne : LinkCallbackTwo;
    tTqLinkCallback second = oneFirst ? LinkCallbackTwo : LinkCallbackOne;
    auto* running = NewContext(true);
    auto* queued = NewContext(false);
    ASSERT_EQ(TqLinkCallbackRegister(first, TqLinkCameraArrived, running), TqOk);
    ASSERT_EQ(TqLinkCallbackRegister(second, TqLinkCameraArrived, queued), TqOk);
    ASSERT_TRUE(WaitEntered(world, *running));

    tTqLinkCallback gone = behind ? second : first;
    uCallbackContext* goneContext = behind ? queued : running;
    const int callsBefore = goneContext->calls.load();
    running->unregistering = true;
    ASSERT_EQ(TqLinkCallbackUnRegister(gone, TqLinkCameraArrived), TqOk);
    const int64_t unregisteredAt = Now();
    const int callsAtReturn = goneContext->calls.load();
    const int64_t runningReturned = running->returnedAt.load();
    Free(goneContext);
    if (!behind) {
      EXPECT_NE(runningReturned, 0) << "unregistering returned while the callback still ran";
      EXPECT_LE(runningReturned, unregisteredAt);
      EXPECT_EQ(callsAtReturn, callsBefore + 1) << "the call in progress had ended";
    }
    // Whatever is left runs out before the next round.
    EXPECT_TRUE(WaitUntil([&] { return behind ? running->returnedAt.load() != 0 : true; }, 15s));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(late.load(), 0) << "a callback ran after unregistering had returned";
    tTqLinkCallback kept = behind ? first : second;
    EXPECT_EQ(TqLinkCallbackUnRegister(kept, TqLinkCameraArrived), TqOk);
    Free(behind ? running : queued);
  }

  // From inside its own call.
  cWorld world(1, {"--cameras", "1", "--skip-boot"});
  ASSERT_EQ(world.initResult, TqOk);
  selfUnregistered = 1234;
  ASSERT_EQ(TqLinkCallbackRegister(UnregistersItself, TqLinkCameraArrived, nullptr), TqOk);
  if (!WaitUntil([] { return selfUnregistered.load() != 1234; }, 10s))
    world.sim->Control({{"cmd", "power-cycle"}, {"device", "cam1"}});
  ASSERT_TRUE(WaitUntil([] { return selfUnregistered.load() != 1234; }, 20s))
      << "a callback that unregisters itself waits for itself";
  EXPECT_EQ(selfUnregistered.load(), TqOk);
}

// Device-event callbacks: unregistering waits for the call in progress.
TEST(ApiLifecycleTest, UnregisteringAnEventCallbackWaitsForItsCallInProgress) {
  API_NEEDS_NETWORK();
  late = 0;
  cWorld world(1, {"--cameras", "1", "--skip-boot"});
  ASSERT_EQ(world.initResult, TqOk);
  ASSERT_TRUE(WaitForCameras(1));
  tTqHandle handle = nullptr;
  ASSERT_EQ(TqCameraOpen(1, TQ_OPEN_CONTROL, &handle), TqOk);
  auto* context = NewContext(true);
  ASSERT_EQ(TqCameraEventCallbackRegister(handle, EventCallback, context), TqOk);
  ASSERT_TRUE(world.sim->Control({{"cmd", "event"}, {"device", "cam1"}, {"eventId", 0x9001}})["ok"]
                  .get<bool>());
  ASSERT_TRUE(WaitUntil([&] { return context->entered.load(); }, 10s));
  context->unregistering = true;
  ASSERT_EQ(TqCameraEventCallbackUnRegister(handle, EventCallback, context), TqOk);
  const int64_t unregisteredAt = Now();
  const int64_t returnedAt = context->returnedAt.load();
  Free(context);
  EXPECT_NE(returnedAt, 0) << "unregistering returned while the callback still ran";
  EXPECT_LE(returnedAt, unregisteredAt);
  // More events after unregistering reach nobody.
  world.sim->Control({{"cmd", "event"}, {"device", "cam1"}, {"eventId", 0x9002}});
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(late.load(), 0);
  EXPECT_EQ(TqCameraClose(handle), TqOk);
}

// --- un-initialising from a callback ------------------------------------------

std::atomic<int> uninitialisedFromCallback{0};
std::atomic<int> callbackReturned{0};
void UninitialiseOnce() {
  if (uninitialisedFromCallback.exchange(1) != 0) return;
  TqUnInitialize();
  callbackReturned = 1;
}
void LinkUninitialises(void*, uint32_t, uint32_t, uint32_t) {
  UninitialiseOnce();
}
void EventUninitialises(void*, tTqHandle, const tTqCameraEvent*, uint32_t) {
  UninitialiseOnce();
}

// A callback may call library functions, TqUnInitialize too: it returns, the
// library is down, and a later TqInitialize and TqUnInitialize work.
TEST(ApiLifecycleTest, ACallbackCanUninitialiseAndTheLibraryStartsAgain) {
  API_NEEDS_NETWORK();
  for (const bool fromEvent : {false, true}) {
    SCOPED_TRACE(fromEvent ? "device-event callback" : "link callback");
    uninitialisedFromCallback = 0;
    callbackReturned = 0;
    cWorld world(1, {"--cameras", "1", "--skip-boot"});
    ASSERT_EQ(world.initResult, TqOk);
    tTqHandle handle = nullptr;
    if (fromEvent) {
      ASSERT_TRUE(WaitForCameras(1));
      ASSERT_EQ(TqCameraOpen(1, TQ_OPEN_CONTROL, &handle), TqOk);
      ASSERT_EQ(TqCameraEventCallbackRegister(handle, EventUninitialises, nullptr), TqOk);
      ASSERT_TRUE(world.sim->Control({{"cmd", "event"}, {"device", "cam1"}})["ok"].get<bool>());
    } else {
      ASSERT_EQ(TqLinkCallbackRegister(LinkUninitialises, TqLinkCameraArrived, nullptr), TqOk);
      if (!WaitUntil([] { return uninitialisedFromCallback.load() != 0; }, 10s))
        world.sim->Control({{"cmd", "power-cycle"}, {"device", "cam1"}});
    }
    ASSERT_TRUE(WaitUntil([] { return uninitialisedFromCallback.load() != 0; }, 20s));
    if (!WaitUntil([] { return callbackReturned.load() != 0; }, 30s)) {
      ADD_FAILURE() << "TqUnInitialize from a callback never returns";
      std::_Exit(1);  // the notifier waits for itself: nothing can end this process cleanly
    }
    EXPECT_EQ(TqCameraCount(), 0u) << "the library is down";
    EXPECT_EQ(TqCameraClose(handle), TqErrState);

    auto again = std::async(std::launch::async, [&] {
      CamNet::HostScope inHost(world.net);
      const tTqResult r = TqInitialize();
      const bool found = r == TqOk && WaitForCameras(1);
      TqUnInitialize();
      return r == TqOk && found;
    });
    if (again.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "TqInitialize or TqUnInitialize after it never returns";
      std::_Exit(1);
    }
    EXPECT_TRUE(again.get()) << "initialised again and found the camera";
    if (!fromEvent) {
      EXPECT_EQ(TqLinkCallbackUnRegister(LinkUninitialises, TqLinkCameraArrived), TqErrState);
    }
    // The registration outlives the library's state: removed for the next round.
    ASSERT_EQ(TqInitialize(), TqOk);
    if (!fromEvent) {
      EXPECT_EQ(TqLinkCallbackUnRegister(LinkUninitialises, TqLinkCameraArrived), TqOk);
    }
  }
}

// --- what un-initialisation leaves ---------------------------------------------

// The process's open descriptors, by what they are ("socket:[...]",
// "anon_inode:[eventfd]", ...).
std::multiset<std::string> Descriptors() {
  std::multiset<std::string> kinds;
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return kinds;
  const int own = dirfd(folder);
  while (const dirent* entry = readdir(folder)) {
    if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) continue;
    char target[256] = {};
    const std::string path = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    std::string kind(target, size_t(n));
    // Sockets and pipes differ by inode only: count them by kind.
    if (kind.rfind("socket:", 0) == 0) kind = "socket";
    if (kind.rfind("pipe:", 0) == 0) kind = "pipe";
    kinds.insert(kind);
  }
  closedir(folder);
  return kinds;
}

std::string Describe(const std::multiset<std::string>& kinds) {
  std::map<std::string, int> counts;
  for (const auto& k : kinds) ++counts[k];
  std::string text;
  for (const auto& [k, n] : counts) text += k + " x" + std::to_string(n) + "; ";
  return text;
}

// Every descriptor an initialisation made (the capture port on UDP 3956, the
// discovery ports, wake-up events, timers) is closed by TqUnInitialize, not
// by the next TqInitialize.
TEST(ApiLifecycleTest, UninitialiseReleasesEveryDescriptorItMade) {
  API_NEEDS_NETWORK();
  cWorld world(1, {"--cameras", "1", "--skip-boot"}, false);
  const auto before = Descriptors();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(TqInitialize(), TqOk);
    ASSERT_EQ(BldrBootloaderCapture(1), TqOk);
    ASSERT_TRUE(WaitForCameras(1));
    const auto during = Descriptors();
    EXPECT_GT(during.size(), before.size()) << "the library made its sockets";
    TqUnInitialize();
    const auto after = Descriptors();
    EXPECT_EQ(after, before) << "before: " << Describe(before) << "\nafter: " << Describe(after);
  }
}

// --- un-initialising while other threads call --------------------------------

void InfoOnArrival(void*, uint32_t, uint32_t, uint32_t uniqueId) {
  tTqCameraListEntry entry;
  TqCameraInfo(uniqueId, &entry);
}

// TqUnInitialize while a real-size image is written to a loader, a close of
// that loader waits for the transfer, and lists, information, register
// reads, opens and callbacks run on other threads: it waits for the calls in
// progress (the transfer runs to its end), then un-initialises; every call
// after it answers not-ready; and the library starts again.
TEST(ApiLifecycleTest, UninitialiseWaitsForTheCallsInProgressOnOtherThreads) {
  API_NEEDS_NETWORK();
  cWorld world(2, {"--cameras", "2", "--skip-boot"});
  ASSERT_EQ(world.initResult, TqOk);
  ASSERT_TRUE(WaitForCameras(2));
  ASSERT_TRUE(WaitForLoader(2));
  ASSERT_EQ(TqLinkCallbackRegister(InfoOnArrival, TqLinkCameraArrived, nullptr), TqOk);
  // The camera has the lower id: the close-all of the un-initialisation
  // gets to the loader last.
  tTqHandle camera = nullptr;
  ASSERT_EQ(TqCameraOpen(1, TQ_OPEN_CONTROL, &camera), TqOk);
  tTqHandle loader = nullptr;
  ASSERT_EQ(BldrCameraOpen(2, &loader), TqOk);
  // Slow answers make the transfer of a full microcontroller area last.
  world.sim->Control({{"cmd", "faults"}, {"device", "cam2"}, {"delayMs", 1}});

  std::vector<uint8_t> image(1024 * 1024);
  std::mt19937 random(7);
  for (auto& b : image) b = uint8_t(random());
  uint32_t cancel = 0;
  int32_t progress = 0;
  std::atomic<int64_t> writeEnded{0}, closeEnded{0}, uninitialisedAt{0};
  std::atomic<bool> stopCallers{false};
  std::atomic<int> callsAfterDown{0}, wrongAfterDown{0};

  auto write = std::async(std::launch::async, [&] {
    const tTqResult r =
        BldrWriteUc(loader, image.data(), uint32_t(image.size()), &cancel, &progress);
    writeEnded = Now();
    return r;
  });
  ASSERT_TRUE(WaitUntil([&] { return std::atomic_ref<int32_t>(progress).load() > 0; }, 20s));
  auto close = std::async(std::launch::async, [&] {
    const tTqResult r = BldrCameraClose(loader);
    closeEnded = Now();
    return r;
  });
  // Callers on other threads, in the host namespace like the library's.
  auto caller = [&](int kind) {
    CamNet::HostScope inHost(world.net);
    while (!stopCallers) {
      const bool down = uninitialisedAt.load() != 0;
      tTqResult r = TqOk;
      switch (kind) {
        case 0: {
          tTqCameraListEntry entries[8];
          TqCameraList(entries, 8, nullptr);
          BldrCameraList(entries, 8, nullptr);
          r = down ? TqErrState : TqOk;
          break;
        }
        case 1: {
          tTqCameraListEntry entry;
          r = TqCameraInfo(1, &entry);
          break;
        }
        case 2: {
          uint32_t address = 0x0A00, value = 0, done = 0;
          r = TqRegisterRead(camera, 1, &address, &value, &done);
          break;
        }
        case 3: {
          tTqHandle other = nullptr;
          r = BldrCameraOpen(1, &other);  // refused: a camera holds it
          if (r == TqOk) BldrCameraClose(other);
          break;
        }
      }
      if (down) {
        ++callsAfterDown;
        if (r != TqErrState) ++wrongAfterDown;
      }
      std::this_thread::sleep_for(5ms);
    }
  };
  std::vector<std::thread> callers;
  for (int kind = 0; kind < 4; ++kind) callers.emplace_back(caller, kind);
  std::this_thread::sleep_for(100ms);

  auto down = std::async(std::launch::async, [&] {
    TqUnInitialize();
    uninitialisedAt = Now();
  });
  const bool ended = down.wait_for(120s) == std::future_status::ready &&
                     write.wait_for(5s) == std::future_status::ready &&
                     close.wait_for(5s) == std::future_status::ready;
  std::this_thread::sleep_for(200ms);
  stopCallers = true;
  for (auto& t : callers) t.join();
  if (!ended) {
    ADD_FAILURE() << "TqUnInitialize, the transfer or the close never returned";
    std::_Exit(1);
  }
  EXPECT_EQ(write.get(), TqOk) << "the transfer in progress ran to its end";
  EXPECT_EQ(close.get(), TqOk);
  EXPECT_LE(writeEnded.load(), uninitialisedAt.load());
  EXPECT_LE(closeEnded.load(), uninitialisedAt.load());
  EXPECT_GT(callsAfterDown.load(), 0);
  EXPECT_EQ(wrongAfterDown.load(), 0) << "calls after TqUnInitialize answer TqErrState";
  EXPECT_EQ(world.sim->State("cam2")["flash"]["uc"]["ended"].get<size_t>(), image.size());

  ASSERT_EQ(TqInitialize(), TqOk) << "and the library starts again";
  // cam2's flash now holds the test's bytes, no firmware: only cam1 runs.
  EXPECT_TRUE(WaitForCameras(1));
  EXPECT_EQ(TqLinkCallbackUnRegister(InfoOnArrival, TqLinkCameraArrived), TqOk);
}

}  // namespace
}  // namespace apitest
