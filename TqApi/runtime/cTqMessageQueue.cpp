// The heap's pop walks a hole from the root to the bottom and then lifts the
// former last element into it; senders of equal priority depend on the
// order this gives (A, B, C, D, E pushed come out A, C, E, B, D).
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

StatusCode cTqMessageQueue::Push(cTqMessage* message) {
  try {
    heap.push_back(message);
  } catch (...) {
    return StatusNoResources;
  }
  std::size_t i = heap.size() - 1;
  // An equal priority stops the climb.
  while (i > 0) {
    std::size_t parent = (i - 1) / 2;
    if (heap[parent]->priority >= message->priority) break;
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

  // Walk the hole down to the bottom, lifting the higher child (the right
  // one when both are equal).
  std::size_t hole = 0;
  for (;;) {
    std::size_t child = 2 * hole + 1;
    if (child >= n) break;
    if (child + 1 < n && heap[child + 1]->priority >= heap[child]->priority) ++child;
    heap[hole] = heap[child];
    hole = child;
  }
  // Then lift the former last element from the hole while its parent is lower.
  while (hole > 0) {
    std::size_t parent = (hole - 1) / 2;
    if (heap[parent]->priority >= last->priority) break;
    heap[hole] = heap[parent];
    hole = parent;
  }
  heap[hole] = last;
  return StatusOk;
}
