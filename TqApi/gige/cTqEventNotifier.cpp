// cTqEventNotifier: batches go from Push (any thread) to the notifier's thread
// through a pending queue; delivered records go to a free queue and are used
// again, so steady event traffic allocates nothing.
#include "TqApi/gige/cTqEventNotifier.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "TqApi/api/cTqTraceScope.h"
#include "TqApi/runtime/cTqLocker.h"
#include "TqApi/runtime/cTqSignal.h"

namespace {

// A record with the link that chains it into either queue.
struct uNode {
  cTqEventNotifier::uRecord record;
  uNode* next = nullptr;
};

// First-in first-out list of nodes; owns nothing by itself.
struct uNodeList {
  uNode* head = nullptr;
  uNode* tail = nullptr;
  uint32_t count = 0;

  void Append(uNode* node) {
    node->next = nullptr;
    if (tail != nullptr)
      tail->next = node;
    else
      head = node;
    tail = node;
    ++count;
  }
  uNode* Take() {
    uNode* node = head;
    if (node == nullptr) return nullptr;
    head = node->next;
    if (head == nullptr) tail = nullptr;
    node->next = nullptr;
    --count;
    return node;
  }
  void FreeAll() {
    while (uNode* node = Take()) delete node;
  }
};

}  // namespace

// The queues have a lock of their own, not the loop's: the loop holds its lock
// while the observer runs, and Push must not wait for the application.
struct cTqEventNotifier::uQueueBlock {
  cTqSignal signal{signalId};
  cTqLocker lock;
  uNodeList pending;
  uNodeList free;

  StatusCode Status() const {
    if (signal.status != StatusOk) return signal.status;
    return lock.status;
  }
};

cTqEventNotifier::cTqEventNotifier(pTqBusManager* owner, pTqEventNotifierObserver* observer)
    : owner(owner), observer(observer) {
  TQ_TRACE("cTqEventNotifier::cTqEventNotifier");
  SetName("GvEventNotifier");
  block = new (std::nothrow) uQueueBlock;
  if (block == nullptr) {
    if (status == StatusOk) status = StatusResources;
    return;
  }
  if (status == StatusOk) status = block->Status();
}

cTqEventNotifier::~cTqEventNotifier() {
  TQ_TRACE("cTqEventNotifier::~cTqEventNotifier");
  if (pTqThread::IsAlive()) {
    Stop();
    WaitFor(0);
  }
  if (block != nullptr) {
    block->pending.FreeAll();
    block->free.FreeAll();
    delete block;
  }
}

StatusCode cTqEventNotifier::Push(uint32_t uniqueId, const uEventRecord* records, uint32_t count) {
  TQ_TRACE("cTqEventNotifier::Push");
  if (block == nullptr) return StatusNoResources;
  if (count != 0 && records == nullptr) return StatusArgument;
  const uint32_t n = std::min<uint32_t>(count, EventRecordsPerPacket);
  {
    cTqAutoLock hold(block->lock);
    if (block->pending.count >= maxPending) return StatusNoResources;
    uNode* node = block->free.Take();
    if (node == nullptr) node = new (std::nothrow) uNode;
    if (node == nullptr) return StatusNoResources;
    node->record.uniqueId = uniqueId;
    node->record.count = n;
    if (n != 0) std::memcpy(node->record.events, records, n * sizeof(uEventRecord));
    block->pending.Append(node);
  }
  return block->signal.Signal();
}

uint32_t cTqEventNotifier::PendingCount() {
  if (block == nullptr) return 0;
  cTqAutoLock hold(block->lock);
  return block->pending.count;
}

uint32_t cTqEventNotifier::FreeCount() {
  if (block == nullptr) return 0;
  cTqAutoLock hold(block->lock);
  return block->free.count;
}

StatusCode cTqEventNotifier::Stop() {
  TQ_TRACE("cTqEventNotifier::Stop");
  // The loop holds its lock while it delivers; the base's Stop waits for it.
  stopRequested.store(1, std::memory_order_release);
  return pTqDrone::Stop();
}

StatusCode cTqEventNotifier::Starting() {
  TQ_TRACE("cTqEventNotifier::Starting");
  if (block == nullptr) return StatusNoResources;
  // Attached before the base signals `started`, so that whoever waited for the
  // start may push at once. No priority is asked for: loop threads run with
  // the system's normal scheduling.
  StatusCode r = Attach(&block->signal);
  if (r != StatusOk) return r;
  return pTqDrone::Starting();
}

StatusCode cTqEventNotifier::Ending(StatusCode status) {
  TQ_TRACE("cTqEventNotifier::Ending");
  if (block != nullptr) Detach(&block->signal);
  return pTqDrone::Ending(status);
}

void cTqEventNotifier::HandleSignal(int32_t id) {
  TQ_TRACE("cTqEventNotifier::HandleSignal");
  if (id != signalId || block == nullptr) return;
  // A stop request ends the delivery early; what is left is freed with the
  // notifier.
  while (!IsStopRequested()) {
    uNode* node;
    {
      cTqAutoLock hold(block->lock);
      node = block->pending.Take();
    }
    if (node == nullptr) return;
    // The callbacks run without the loop's lock (the loop holds it once here):
    // they may call any library function, TqUnInitialize too, which stops
    // this notifier and so takes that lock after the library's own; holding
    // it across the call would close a cycle of locks.
    if (observer != nullptr) {
      lock.Unlock();
      observer->HandleCameraEvent(owner, node->record.uniqueId, node->record.events,
                                  node->record.count);
      lock.Lock();
    }
    cTqAutoLock hold(block->lock);
    block->free.Append(node);
  }
}
