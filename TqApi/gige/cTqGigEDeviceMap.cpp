// Device map: an ordered map from unique id to an owned entry, with a cursor
// whose position survives insertions (entries are never removed while the
// discoverer runs).
#include "TqApi/gige/cTqGigEDeviceMap.h"

#include <new>

#include "TqApi/api/cTqTraceScope.h"

cTqGigEDeviceMap::uCursor::uCursor() : iterator(new (std::nothrow) uIterator) {
  TQ_TRACE("cTqGigEDeviceMap::uCursor::uCursor");
}

cTqGigEDeviceMap::uCursor::~uCursor() {
  TQ_TRACE("cTqGigEDeviceMap::uCursor::~uCursor");
}

cTqGigEDeviceMap::cTqGigEDeviceMap() {
  TQ_TRACE("cTqGigEDeviceMap::cTqGigEDeviceMap");
}

cTqGigEDeviceMap::~cTqGigEDeviceMap() {
  TQ_TRACE("cTqGigEDeviceMap::~cTqGigEDeviceMap");
}

uint32_t cTqGigEDeviceMap::Count() const {
  TQ_TRACE("cTqGigEDeviceMap::Count");
  return static_cast<uint32_t>(tree.size());
}

bool cTqGigEDeviceMap::Exists(uint32_t id) const {
  TQ_TRACE("cTqGigEDeviceMap::Exists");
  return tree.find(id) != tree.end();
}

cTqGigEDeviceMap::uDevice& cTqGigEDeviceMap::operator[](uint32_t id) {
  TQ_TRACE("cTqGigEDeviceMap::operator[]");
  try {
    auto& slot = tree[id];
    if (!slot) slot = std::make_unique<uDevice>();
    return *slot;
  } catch (const std::bad_alloc&) {
    tree.erase(id);  // no empty slot stays behind
    throw StatusNoResources;
  }
}

cTqGigEDeviceMap::uDevice* cTqGigEDeviceMap::Find(uint32_t id) {
  TQ_TRACE("cTqGigEDeviceMap::Find");
  auto it = tree.find(id);
  return it == tree.end() ? nullptr : it->second.get();
}

StatusCode cTqGigEDeviceMap::Remove(uint32_t id) {
  TQ_TRACE("cTqGigEDeviceMap::Remove");
  return tree.erase(id) == 1 ? StatusOk : StatusNoDevice;
}

StatusCode cTqGigEDeviceMap::Rewind(uCursor& cursor) {
  TQ_TRACE("cTqGigEDeviceMap::Rewind");
  cursor.key = nullptr;
  cursor.value = nullptr;
  if (!cursor.iterator) return StatusNoResources;
  cursor.iterator->valid = false;
  if (tree.empty()) return StatusNoMore;
  cursor.iterator->position = tree.begin();
  cursor.iterator->valid = true;
  cursor.key = &cursor.iterator->position->first;
  cursor.value = cursor.iterator->position->second.get();
  return StatusOk;
}

StatusCode cTqGigEDeviceMap::Next(uCursor& cursor) {
  TQ_TRACE("cTqGigEDeviceMap::Next");
  cursor.key = nullptr;
  cursor.value = nullptr;
  if (!cursor.iterator || !cursor.iterator->valid) return StatusNoMore;
  if (++cursor.iterator->position == tree.end()) {
    cursor.iterator->valid = false;
    return StatusNoMore;
  }
  cursor.key = &cursor.iterator->position->first;
  cursor.value = cursor.iterator->position->second.get();
  return StatusOk;
}

bool cTqGigEDeviceMap::IsCursorValid(const uCursor& cursor) const {
  TQ_TRACE("cTqGigEDeviceMap::IsCursorValid");
  return cursor.iterator && cursor.iterator->valid;
}
