// The event notifier's queue (order, the 33-record cap, recycling, the
// bound on what waits, a callback that takes its time) and the register
// sequence's list.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "TqApi/gige/cTqEventNotifier.h"
#include "TqApi/gige/cTqRegSequence.h"
#include "session/SessionRecorder.h"

namespace {

using namespace std::chrono_literals;

// Builds `count` records with consecutive event ids from `firstId`, low timestamps from 1000 and
// block ids from 0, so each record's place can be checked after delivery. For example,
// MakeRecords(3, 0x9000) gives ids 0x9000 to 0x9002 with timestamps 1000 to 1002.
std::vector<uEventRecord> MakeRecords(uint32_t count, uint32_t firstId) {
  std::vector<uEventRecord> r(count);
  for (uint32_t i = 0; i < count; ++i) {
    r[i].eventId = firstId + i;
    r[i].timestampLow = 1000 + i;
    r[i].timestampHigh = 7;
    r[i].blockId = i;
  }
  return r;
}

class EventNotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    notifier = std::make_unique<cTqEventNotifier>(nullptr, &recorder);
    ASSERT_EQ(notifier->status, StatusOk);
    // The recorder learns the notifier's thread before Start, so even the first callback can tell
    // whether it runs on that thread.
    recorder.notifierThread = notifier.get();
    ASSERT_EQ(notifier->Start(), StatusOk);
    ASSERT_EQ(notifier->WaitStarted(2000), StatusOk);
  }
  void TearDown() override {
    // Release comes first: a callback still held by the recorder would keep the notifier's thread
    // busy, and Stop could not end its loop.
    recorder.Release();
    notifier->Stop();
    notifier->WaitFor(0);
  }

  NotifierRecorder recorder;
  std::unique_ptr<cTqEventNotifier> notifier;
};

TEST_F(EventNotifierTest, DeliversBatchesInOrderOnItsOwnThread) {
  const auto a = MakeRecords(3, 0x9000);
  const auto b = MakeRecords(40, 0x100);  // more than one packet may carry
  const auto c = MakeRecords(1, 0x42);
  ASSERT_EQ(notifier->Push(0x000011, a.data(), 3), StatusOk);
  ASSERT_EQ(notifier->Push(0x000022, b.data(), 40), StatusOk);
  ASSERT_EQ(notifier->Push(0x000033, c.data(), 1), StatusOk);
  // WaitFor blocks on the recorder's condition variable until three batches have arrived or 5 s
  // have passed.
  ASSERT_TRUE(recorder.WaitFor(3, 5s));
  std::lock_guard<std::mutex> hold(recorder.lock);
  ASSERT_EQ(recorder.batches.size(), 3u);
  EXPECT_EQ(recorder.batches[0].uniqueId, 0x11u);
  EXPECT_EQ(recorder.batches[1].uniqueId, 0x22u);
  EXPECT_EQ(recorder.batches[2].uniqueId, 0x33u);
  ASSERT_EQ(recorder.batches[0].records.size(), 3u);
  // Of the 40 records pushed, only the first 33 arrive, with ids 0x100 to 0x120. The rest are not
  // sent as a further batch, because the batch count stays at three.
  ASSERT_EQ(recorder.batches[1].records.size(), 33u);
  ASSERT_EQ(recorder.batches[2].records.size(), 1u);
  for (size_t i = 0; i < 33; ++i) {
    EXPECT_EQ(recorder.batches[1].records[i].eventId, 0x100u + i);
    EXPECT_EQ(recorder.batches[1].records[i].timestampLow, 1000u + i);
    EXPECT_EQ(recorder.batches[1].records[i].timestampHigh, 7u);
    EXPECT_EQ(recorder.batches[1].records[i].blockId, i);
  }
  // Every batch must come on the notifier's own thread, not on the test thread that pushed it.
  for (const auto& batch : recorder.batches) EXPECT_TRUE(batch.onNotifierThread);
}

TEST_F(EventNotifierTest, RecordsAreUsedAgain) {
  const auto r = MakeRecords(5, 1);
  // Fifty rounds of push and wait. The free count goes back to exactly one after each callback,
  // which shows a single record going round rather than the queue growing.
  for (size_t i = 0; i < 50; ++i) {
    ASSERT_EQ(notifier->Push(7, r.data(), 5), StatusOk);
    ASSERT_TRUE(recorder.WaitFor(i + 1, 5s));
    // The record goes back to the free queue just after the callback.
    ASSERT_TRUE(Eventually([&] { return notifier->FreeCount() == 1; }, 2s)) << i;
  }
  EXPECT_EQ(notifier->PendingCount(), 0u);
}

TEST_F(EventNotifierTest, PushDoesNotWaitForASlowCallbackAndTheQueueIsBounded) {
  const auto r = MakeRecords(1, 5);
  {
    std::lock_guard<std::mutex> hold(recorder.lock);
    // hold is set under the lock because the callback reads it under the same lock.
    recorder.hold = true;
  }
  ASSERT_EQ(notifier->Push(1, r.data(), 1), StatusOk);
  // The first batch is now stuck in the callback; the rest waits in the queue.
  ASSERT_TRUE(Eventually([&] { return notifier->PendingCount() == 0; }, 2s));
  const auto start = std::chrono::steady_clock::now();
  uint32_t accepted = 0, refused = 0;
  // The thread is held, and maxPending + 10 pushes are made. Exactly maxPending are queued and the
  // last 10 are refused, all within 2 s, so Push neither blocks nor waits for room.
  for (uint32_t i = 0; i < cTqEventNotifier::maxPending + 10; ++i) {
    if (notifier->Push(2, r.data(), 1) == StatusOk)
      ++accepted;
    else
      ++refused;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(accepted, cTqEventNotifier::maxPending);
  EXPECT_EQ(refused, 10u);
  recorder.Release();
  // After release, the held batch plus the maxPending queued ones arrive, maxPending + 1 in all.
  EXPECT_TRUE(recorder.WaitFor(cTqEventNotifier::maxPending + 1, 20s));
  // The pause gives any extra delivery time to show, so the count is checked as exact rather than
  // as a minimum.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(recorder.Count(), cTqEventNotifier::maxPending + 1);
}

TEST_F(EventNotifierTest, RefusesARecordlessPush) {
  // A null record pointer with a nonzero count is refused, and 100 ms later nothing has been
  // delivered.
  EXPECT_EQ(notifier->Push(1, nullptr, 3), StatusArgument);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(recorder.Count(), 0u);
}

TEST(EventNotifierLifeTest, StopsWithBatchesStillWaiting) {
  NotifierRecorder recorder;
  // hold is set before the notifier exists, so the first batch it takes blocks in the callback.
  recorder.hold = true;
  {
    cTqEventNotifier notifier(nullptr, &recorder);
    ASSERT_EQ(notifier.Start(), StatusOk);
    ASSERT_EQ(notifier.WaitStarted(2000), StatusOk);
    const auto r = MakeRecords(2, 1);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(notifier.Push(3, r.data(), 2), StatusOk);
    // Stop is asked for while the callback holds the thread; the callback then
    // returns and the loop ends without delivering the rest.
    std::thread stopper([&] {
      notifier.Stop();
      notifier.WaitFor(0);
    });
    // The pause lets Stop be called while the callback is still held. Release then lets that
    // callback return.
    std::this_thread::sleep_for(100ms);
    recorder.Release();
    stopper.join();
    // Fewer than 20 deliveries show that the loop ended with batches still queued.
    EXPECT_LT(recorder.Count(), 20u);
  }  // the records left are freed here (the leak checker of the sanitizer build looks)
}

TEST(RegSequenceTest, CursorWalksTheStepsInOrder) {
  cTqRegSequence sequence;
  ASSERT_EQ(sequence.status, StatusOk);
  cTqRegSequence::uStep step;
  // An empty sequence answers StatusNoMore from First, and step is not filled.
  EXPECT_EQ(sequence.First(step), StatusNoMore);
  uint32_t a = 0, b = 0;
  ASSERT_EQ(sequence.AddRead(0x100, &a), StatusOk);
  ASSERT_EQ(sequence.AddWrite(0x200, 0xABCD), StatusOk);
  ASSERT_EQ(sequence.AddRead(0x300, &b), StatusOk);
  // A read with no target is refused and not added, so Count stays at 3, with 2 reads.
  EXPECT_EQ(sequence.AddRead(0x400, nullptr), StatusArgument);
  EXPECT_EQ(sequence.Count(), 3u);
  EXPECT_EQ(sequence.CountReads(), 2u);

  ASSERT_EQ(sequence.First(step), StatusOk);
  EXPECT_EQ(step.kind, cTqRegSequence::uStep::KindRead);
  EXPECT_EQ(step.address, 0x100u);
  EXPECT_EQ(step.value, &a);
  ASSERT_EQ(sequence.Next(step), StatusOk);
  EXPECT_EQ(step.kind, cTqRegSequence::uStep::KindWrite);
  EXPECT_EQ(step.data, 0xABCDu);
  ASSERT_EQ(sequence.Next(step), StatusOk);
  EXPECT_EQ(step.value, &b);
  EXPECT_EQ(sequence.Next(step), StatusNoMore);
  // Past the end, Next keeps answering StatusNoMore rather than wrapping round.
  EXPECT_EQ(sequence.Next(step), StatusNoMore);
  // First starts over.
  ASSERT_EQ(sequence.First(step), StatusOk);
  EXPECT_EQ(step.address, 0x100u);
}

}  // namespace
