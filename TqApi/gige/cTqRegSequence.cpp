// cTqRegSequence: the steps live in a heap list so that a failed allocation
// becomes a status instead of an exception.
#include "TqApi/gige/cTqRegSequence.h"

#include <new>

#include "TqApi/api/cTqTraceScope.h"

namespace {
// Most sequences read a handful of registers; one exchange carries at most 135.
constexpr size_t initialCapacity = 16;
}  // namespace

// Keeps register steps in a vector allocated with nothrow new, so every allocation failure becomes
// StatusNoResources instead of an exception: in the constructor's status, or as the return of
// AddRead and AddWrite. First and Next replay the steps in the order they were added, through one
// shared cursor. Clear empties the list and rewinds that cursor.
cTqRegSequence::cTqRegSequence() {
  TQ_TRACE("cTqRegSequence::cTqRegSequence");
  steps = new (std::nothrow) std::vector<uStep>;
  if (steps == nullptr) {
    status = StatusNoResources;
    return;
  }
  try {
    steps->reserve(initialCapacity);
  } catch (const std::bad_alloc&) {
    status = StatusNoResources;
  }
}

cTqRegSequence::~cTqRegSequence() {
  TQ_TRACE("cTqRegSequence::~cTqRegSequence");
  delete steps;
}

StatusCode cTqRegSequence::AddRead(uint32_t address, uint32_t* value) {
  TQ_TRACE("cTqRegSequence::AddRead");
  // A list that failed to allocate makes every add fail here instead of dereferencing null.
  if (steps == nullptr) return StatusNoResources;
  if (value == nullptr) return StatusArgument;
  try {
    // push_back can throw bad_alloc once the list outgrows the 16 reserved steps; the catch turns
    // that into a status.
    steps->push_back(uStep{uStep::KindRead, address, value, 0});
  } catch (const std::bad_alloc&) {
    return StatusNoResources;
  }
  return StatusOk;
}

StatusCode cTqRegSequence::AddWrite(uint32_t address, uint32_t value) {
  TQ_TRACE("cTqRegSequence::AddWrite");
  if (steps == nullptr) return StatusNoResources;
  try {
    steps->push_back(uStep{uStep::KindWrite, address, nullptr, value});
  } catch (const std::bad_alloc&) {
    return StatusNoResources;
  }
  return StatusOk;
}

// Rewinds the one shared cursor, so calling First during a walk restarts it from the first step.
StatusCode cTqRegSequence::First(uStep& step) {
  cursor = 0;
  return Next(step);
}

StatusCode cTqRegSequence::Next(uStep& step) {
  // A list that failed to allocate also ends a walk at once with StatusNoMore.
  if (steps == nullptr || cursor >= steps->size()) return StatusNoMore;
  step = (*steps)[cursor++];
  return StatusOk;
}

uint32_t cTqRegSequence::Count() const {
  return steps != nullptr ? static_cast<uint32_t>(steps->size()) : 0;
}

uint32_t cTqRegSequence::CountReads() const {
  if (steps == nullptr) return 0;
  uint32_t n = 0;
  for (const uStep& s : *steps)
    if (s.kind == uStep::KindRead) ++n;
  return n;
}

// vector::clear keeps the reserved capacity, so refilling does not allocate again until it grows.
void cTqRegSequence::Clear() {
  if (steps != nullptr) steps->clear();
  cursor = 0;
}
