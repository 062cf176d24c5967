// Session map: an ordered map from unique id to an owned entry; the entry's
// identity block goes with it.
#include "TqApi/gige/cTqSessionMap.h"

#include <new>

#include "TqApi/api/cTqTraceScope.h"

// Keeps each entry in a unique_ptr slot under a std::map keyed by unique id; the slot's destructor
// frees the identity block whenever the entry is erased or cleared. operator[] throws
// StatusNoResources when allocation fails, and Remove answers StatusNoDevice for an unknown id.
// Each cursor holds a heap iterator allocated with nothrow new; when that allocation failed,
// Rewind returns StatusNoResources and Next returns StatusNoMore.
cTqSessionMap::uCursor::uCursor() : iterator(new (std::nothrow) uIterator) {
  TQ_TRACE("cTqSessionMap::uCursor::uCursor");
}

cTqSessionMap::uCursor::~uCursor() {
  TQ_TRACE("cTqSessionMap::uCursor::~uCursor");
}

cTqSessionMap::cTqSessionMap() {
  TQ_TRACE("cTqSessionMap::cTqSessionMap");
}

cTqSessionMap::~cTqSessionMap() {
  TQ_TRACE("cTqSessionMap::~cTqSessionMap");
}

uint32_t cTqSessionMap::Count() const {
  TQ_TRACE("cTqSessionMap::Count");
  return static_cast<uint32_t>(tree.size());
}

bool cTqSessionMap::Exists(uint32_t id) const {
  TQ_TRACE("cTqSessionMap::Exists");
  return tree.find(id) != tree.end();
}

cTqSessionMap::uEntry& cTqSessionMap::operator[](uint32_t id) {
  TQ_TRACE("cTqSessionMap::operator[]");
  try {
    // For a new id, tree[id] inserts a null slot that the next line fills. If make_unique throws,
    // the catch erases that null slot, because Find and the cursors would otherwise dereference
    // it.
    auto& slot = tree[id];
    if (!slot) slot = std::make_unique<uSlot>();
    return slot->entry;
  } catch (const std::bad_alloc&) {
    tree.erase(id);  // no empty slot stays behind
    throw StatusNoResources;
  }
}

cTqSessionMap::uEntry* cTqSessionMap::Find(uint32_t id) {
  TQ_TRACE("cTqSessionMap::Find");
  auto it = tree.find(id);
  return it == tree.end() ? nullptr : &it->second->entry;
}

StatusCode cTqSessionMap::Remove(uint32_t id) {
  TQ_TRACE("cTqSessionMap::Remove");
  return tree.erase(id) == 1 ? StatusOk : StatusNoDevice;
}

void cTqSessionMap::Clear() {
  TQ_TRACE("cTqSessionMap::Clear");
  tree.clear();
}

StatusCode cTqSessionMap::Rewind(uCursor& cursor) {
  TQ_TRACE("cTqSessionMap::Rewind");
  cursor.key = nullptr;
  cursor.value = nullptr;
  if (!cursor.iterator) return StatusNoResources;
  // The cursor is marked invalid first, so after an empty or failed rewind Next returns
  // StatusNoMore.
  cursor.iterator->valid = false;
  if (tree.empty()) return StatusNoMore;
  cursor.iterator->position = tree.begin();
  cursor.iterator->valid = true;
  cursor.key = &cursor.iterator->position->first;
  cursor.value = &cursor.iterator->position->second->entry;
  return StatusOk;
}

StatusCode cTqSessionMap::Next(uCursor& cursor) {
  TQ_TRACE("cTqSessionMap::Next");
  cursor.key = nullptr;
  cursor.value = nullptr;
  if (!cursor.iterator || !cursor.iterator->valid) return StatusNoMore;
  // Stepping past the last entry marks the cursor invalid. Later Next calls then stop at the guard
  // above instead of incrementing end().
  if (++cursor.iterator->position == tree.end()) {
    cursor.iterator->valid = false;
    return StatusNoMore;
  }
  cursor.key = &cursor.iterator->position->first;
  cursor.value = &cursor.iterator->position->second->entry;
  return StatusOk;
}

bool cTqSessionMap::IsCursorValid(const uCursor& cursor) const {
  TQ_TRACE("cTqSessionMap::IsCursorValid");
  return cursor.iterator && cursor.iterator->valid;
}
