// The handle map: one open record per device, references counted per call,
// and a close that waits for the calls in progress and refuses new ones.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "TqApi/registry/cTqHandleMap.h"

namespace {

using namespace std::chrono_literals;

// The map never follows these pointers; distinct values are enough.
pTqCamera* FakeCamera(uintptr_t n) {
  // Fakes are spaced 16 apart from two bases, so for the small n used here cameras differ from one
  // another and from loaders; for example, n=1 gives 0x1010 for a camera and 0x8010 for a loader.
  return reinterpret_cast<pTqCamera*>(0x1000 + 16 * n);
}
pTqLoader* FakeLoader(uintptr_t n) {
  return reinterpret_cast<pTqLoader*>(0x8000 + 16 * n);
}

TEST(HandleMapTest, SameIdTwiceIsRefusedAndFirstHandleStays) {
  cTqHandleMap map;
  // Every map call in these tests is made while a cTqAutoLock on the map is held.
  cTqAutoLock lock(map);
  ASSERT_EQ(map.Enter(7, FakeCamera(1)), StatusOk);
  const tTqHandle first = map.GetHandleFromUID(7);
  ASSERT_NE(first, nullptr);
  // A second Enter for id 7 returns StatusNoDevice whatever kind it carries, and the first record
  // and its handle stay as they were.
  EXPECT_EQ(map.Enter(7, FakeCamera(2)), StatusNoDevice);
  EXPECT_EQ(map.Enter(7, FakeLoader(2)), StatusNoDevice);
  EXPECT_EQ(map.GetHandleFromUID(7), first);
  pTqCamera* camera = nullptr;
  // Reference hands back the stored pointer and is paired with an Unreference; Count still reports
  // 1 because it counts records, not references.
  EXPECT_EQ(map.Reference(first, camera), StatusOk);
  EXPECT_EQ(camera, FakeCamera(1));
  EXPECT_EQ(map.Unreference(first), StatusOk);
  EXPECT_EQ(map.Count(), 1);
}

TEST(HandleMapTest, KindsAreKeptApart) {
  cTqHandleMap map;
  cTqAutoLock lock(map);
  ASSERT_EQ(map.Enter(1, FakeCamera(1)), StatusOk);
  ASSERT_EQ(map.Enter(2, FakeLoader(1)), StatusOk);
  const tTqHandle cameraHandle = map.GetHandleFromUID(1);
  const tTqHandle loaderHandle = map.GetHandleFromUID(2);
  EXPECT_TRUE(map.IsCamera(cameraHandle));
  EXPECT_FALSE(map.IsLoader(cameraHandle));
  EXPECT_TRUE(map.IsLoader(loaderHandle));

  pTqCamera* camera = nullptr;
  pTqLoader* loader = nullptr;
  // Going through the wrong kind returns StatusWrongKind, leaves the out pointer nullptr, and even
  // Remove leaves the record in place.
  EXPECT_EQ(map.Reference(loaderHandle, camera), StatusWrongKind);
  EXPECT_EQ(map.Reference(cameraHandle, loader), StatusWrongKind);
  EXPECT_EQ(map.Remove(loaderHandle, camera), StatusWrongKind);
  EXPECT_TRUE(map.Exists(loaderHandle));
  EXPECT_EQ(camera, nullptr);
  EXPECT_EQ(loader, nullptr);
}

TEST(HandleMapTest, RemovedHandleIsForgotten) {
  cTqHandleMap map;
  cTqAutoLock lock(map);
  ASSERT_EQ(map.Enter(5, FakeLoader(5)), StatusOk);
  const tTqHandle handle = map.GetHandleFromUID(5);
  EXPECT_EQ(map.GetUIDFromHandle(handle), 5u);
  pTqLoader* loader = nullptr;
  ASSERT_EQ(map.Remove(handle, loader), StatusOk);
  EXPECT_EQ(loader, FakeLoader(5));
  // After Remove the handle maps back to id 0, and every handle call on it returns StatusNoDevice.
  EXPECT_EQ(map.GetUIDFromHandle(handle), 0u);
  EXPECT_FALSE(map.Exists(handle));
  EXPECT_FALSE(map.Exists(5u));
  EXPECT_EQ(map.Reference(handle, loader), StatusNoDevice);
  EXPECT_EQ(map.Unreference(handle), StatusNoDevice);
  EXPECT_EQ(map.Remove(handle, loader), StatusNoDevice);
  // A value nobody was given is not valid either.
  EXPECT_EQ(map.Reference(reinterpret_cast<tTqHandle>(0x42), loader), StatusNoDevice);
  // The id may be opened again.
  EXPECT_EQ(map.Enter(5, FakeLoader(6)), StatusOk);
}

TEST(HandleMapTest, CursorWalksInIdOrderAndEndsZeroed) {
  cTqHandleMap map;
  cTqAutoLock lock(map);
  // Ids are entered as 30, 10, 20 to show that the cursor follows id order, not the order of
  // entry.
  for (uint32_t id : {30u, 10u, 20u}) ASSERT_EQ(map.Enter(id, FakeCamera(id)), StatusOk);
  cTqHandleMap::uCursor cursor;
  std::vector<uint32_t> seen;
  // Rewind loads the first record into the cursor and Next loads the following one; both return
  // StatusOk while a record is loaded, so the body sees 10, 20 and 30.
  for (StatusCode s = map.Rewind(cursor); s == StatusOk; s = map.Next(cursor)) {
    EXPECT_EQ(map.IsCursorValid(cursor), StatusOk);
    EXPECT_EQ(cursor.camera, FakeCamera(cursor.uniqueId));
    EXPECT_EQ(cursor.handle, map.GetHandleFromUID(cursor.uniqueId));
    seen.push_back(cursor.uniqueId);
  }
  EXPECT_EQ(seen, (std::vector<uint32_t>{10, 20, 30}));
  // Past the end the cursor is zeroed, and Next keeps returning StatusNoMore.
  EXPECT_EQ(map.IsCursorValid(cursor), StatusNoMore);
  EXPECT_EQ(map.Next(cursor), StatusNoMore);
  EXPECT_EQ(cursor.uniqueId, 0u);
  EXPECT_EQ(cursor.handle, nullptr);
  cTqHandleMap empty;
  cTqAutoLock emptyLock(empty);
  EXPECT_EQ(empty.Rewind(cursor), StatusNoMore);
}

// Two calls hold references; a close waits for both, a third call that
// starts after the close began is refused, and so is a second close.
TEST(HandleMapTest, RemoveWaitsForCallsInProgress) {
  cTqHandleMap map;
  tTqHandle handle;
  {
    cTqAutoLock lock(map);
    ASSERT_EQ(map.Enter(9, FakeLoader(9)), StatusOk);
    handle = map.GetHandleFromUID(9);
    pTqLoader* loader = nullptr;
    ASSERT_EQ(map.Reference(handle, loader), StatusOk);
    // Two references stand for two calls in progress; the scope ends here so the lock is free for
    // the closer thread.
    ASSERT_EQ(map.Reference(handle, loader), StatusOk);
  }
  std::atomic<bool> removed{false};
  StatusCode removeStatus = 1234;
  pTqLoader* removedLoader = nullptr;
  std::thread closer([&] {
    // The main thread takes the lock again while this Remove is still waiting, so the wait lets go
    // of the lock.
    cTqAutoLock lock(map);
    removeStatus = map.Remove(handle, removedLoader);
    removed = true;
  });
  // Wait until the close is waiting: new references are then refused.
  StatusCode third = StatusOk;
  // Polls up to 500 times, 2 ms apart; each probe that succeeds is undone at once so two
  // references remain, and the first refusal shows that the close has begun.
  for (int i = 0; i < 500 && third == StatusOk; ++i) {
    {
      cTqAutoLock lock(map);
      pTqLoader* loader = nullptr;
      third = map.Reference(handle, loader);
      if (third == StatusOk) map.Unreference(handle);
    }
    if (third == StatusOk) std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(third, StatusNoDevice);
  {
    cTqAutoLock lock(map);
    pTqLoader* loader = nullptr;
    // A second Remove during the wait returns StatusNoDevice at once, while dropping a reference
    // taken earlier still succeeds.
    EXPECT_EQ(map.Remove(handle, loader), StatusNoDevice) << "a second close must not wait";
    EXPECT_EQ(map.Unreference(handle), StatusOk);
  }
  // 50 ms gives a wrong early return time to show; with one reference left, Remove must still be
  // waiting.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(removed.load()) << "one call is still in progress";
  {
    cTqAutoLock lock(map);
    EXPECT_EQ(map.Unreference(handle), StatusOk);
  }
  // Dropping the last reference lets Remove finish and hand back the loader pointer.
  closer.join();
  EXPECT_TRUE(removed.load());
  EXPECT_EQ(removeStatus, StatusOk);
  EXPECT_EQ(removedLoader, FakeLoader(9));
  cTqAutoLock lock(map);
  EXPECT_FALSE(map.Exists(handle));
}

}  // namespace
