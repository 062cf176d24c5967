// Link callbacks through the public functions: cameras arriving and
// leaving and loaders arriving, delivered on the "GvPnPNotifier" thread
// with their kinds.
#include <pthread.h>

#include <mutex>

#include "api/ApiTestKit.h"

namespace apitest {
namespace {

struct uCall {
  uint32_t kind;
  uint32_t uniqueId;
  uint32_t interfaceType;
  std::string thread;
  void* context;
};

std::mutex callsLock;
std::vector<uCall> calls;

void Record(void* context, uint32_t interfaceType, uint32_t event, uint32_t uniqueId) {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  // A callback may call back into the library.
  tTqCameraListEntry entry;
  TqCameraInfo(uniqueId, &entry);
  std::lock_guard<std::mutex> hold(callsLock);
  calls.push_back({event, uniqueId, interfaceType, name, context});
}

void Other(void*, uint32_t, uint32_t, uint32_t) {}

bool Seen(uint32_t kind, uint32_t uniqueId) {
  std::lock_guard<std::mutex> hold(callsLock);
  for (const auto& c : calls)
    if (c.kind == kind && c.uniqueId == uniqueId) return true;
  return false;
}

TEST(ApiLinkTest, ArriveLeaveAndLoaderArriveOnTheNotifierThread) {
  API_NEEDS_NETWORK();
  calls.clear();
  cWorld world(3, {"--cameras", "3", "--skip-boot", "--boot-window", "1500"});
  ASSERT_EQ(world.initResult, TqOk);
  ASSERT_TRUE(world.sim->Control({{"cmd", "power-off"}, {"device", "cam1"}})["ok"].get<bool>());
  ASSERT_TRUE(WaitForCameras(2));

  int first = 1, second = 2;
  ASSERT_EQ(TqLinkCallbackRegister(Record, TqLinkCameraArrived, &first), TqOk);
  // A second registration keeps the first context; kind 9 counts as kind 1.
  ASSERT_EQ(TqLinkCallbackRegister(Record, 9, &second), TqOk);
  ASSERT_EQ(TqLinkCallbackRegister(Record, TqLinkCameraLeft, &first), TqOk);
  ASSERT_EQ(TqLinkCallbackRegister(Record, TqLinkLoaderArrived, &first), TqOk);
  ASSERT_EQ(TqLinkCallbackRegister(Other, 0, nullptr), TqOk);
  EXPECT_EQ(TqLinkCallbackUnRegister(Other, TqLinkCameraArrived), TqOk) << "0 was filed as 1";
  EXPECT_EQ(TqLinkCallbackUnRegister(Other, TqLinkCameraArrived), TqErrNoDevice);

  // A camera arrives.
  ASSERT_TRUE(world.sim->Control({{"cmd", "power-on"}, {"device", "cam1"}})["ok"].get<bool>());
  EXPECT_TRUE(WaitUntil([] { return Seen(TqLinkCameraArrived, 1); }, 15s));
  // One leaves: it stops answering discovery.
  ASSERT_TRUE(world.sim->Control({{"cmd", "unplug"}, {"device", "cam2"}})["ok"].get<bool>());
  EXPECT_TRUE(WaitUntil([] { return Seen(TqLinkCameraLeft, 2); }, 15s));
  // A loader arrives: capture is on and cam3 is switched on again.
  ASSERT_EQ(BldrBootloaderCapture(1), TqOk);
  ASSERT_TRUE(world.sim->Control({{"cmd", "power-cycle"}, {"device", "cam3"}})["ok"].get<bool>());
  EXPECT_TRUE(WaitUntil([] { return Seen(TqLinkLoaderArrived, 3); }, 15s));

  std::lock_guard<std::mutex> hold(callsLock);
  ASSERT_FALSE(calls.empty());
  size_t arrivals = 0;
  for (const auto& c : calls) {
    EXPECT_EQ(c.thread, "GvPnPNotifier");
    EXPECT_EQ(c.interfaceType, TQ_INTERFACE_GIGE);
    EXPECT_EQ(c.context, &first) << "the first context stays";
    if (c.kind == TqLinkCameraArrived && c.uniqueId == 1) ++arrivals;
  }
  EXPECT_GE(arrivals, 1u);

  EXPECT_EQ(TqLinkCallbackUnRegister(Record, TqLinkCameraArrived), TqOk);
  EXPECT_EQ(TqLinkCallbackUnRegister(Record, TqLinkCameraArrived), TqErrNoDevice);
  EXPECT_EQ(TqLinkCallbackRegister(nullptr, TqLinkCameraArrived, nullptr), TqErrArgument);
}

}  // namespace
}  // namespace apitest
