// The heap is ordered by priority, then by push order: senders of equal
// priority (every worker message) see their messages handled in the order
// they were posted.
#include "TqApi/runtime/cTqMessageQueue.h"

#include <cstddef>

cTqMessageQueue::cTqMessageQueue() {
  try {
    heap.reserve(16);
  } catch (...) {
    status = StatusNoResources;
  }
}

cTqMessageQueue::~cTqMessageQueue() {
  for (cTqMessage* m : heap)
    if (m->autoDelete) delete m;
}

bool cTqMessageQueue::Before(const cTqMessage* a, const cTqMessage* b) {
  if (a->priority != b->priority) return a->priority > b->priority;
  return a->sequence < b->sequence;
}

StatusCode cTqMessageQueue::Push(cTqMessage* message) {
  try {
    heap.push_back(message);
  } catch (...) {
    return StatusNoResources;
  }
  // 64 bits: no loop lives long enough to wrap it.
  message->sequence = nextSequence++;
  std::size_t i = heap.size() - 1;
  while (i > 0) {
    std::size_t parent = (i - 1) / 2;
    if (!Before(message, heap[parent])) break;
    heap[i] = heap[parent];
    i = parent;
  }
  heap[i] = message;
  return StatusOk;
}

StatusCode cTqMessageQueue::Pop(cTqMessage*& message) {
  if (heap.empty()) return StatusEmpty;
  message = heap[0];
  cTqMessage* last = heap.back();
  heap.pop_back();
  const std::size_t n = heap.size();
  if (n == 0) return StatusOk;
  // Sift the former last element down from the root.
  std::size_t hole = 0;
  for (;;) {
    std::size_t child = 2 * hole + 1;
    if (child >= n) break;
    if (child + 1 < n && Before(heap[child + 1], heap[child])) ++child;
    if (!Before(heap[child], last)) break;
    heap[hole] = heap[child];
    hole = child;
  }
  heap[hole] = last;
  return StatusOk;
}
