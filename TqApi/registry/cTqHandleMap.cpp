// The registry of open devices behind the public handles.
#include "TqApi/registry/cTqHandleMap.h"

#include <new>

#include "TqApi/api/cTqTraceScope.h"

cTqHandleMap::cTqHandleMap() {}

cTqHandleMap::~cTqHandleMap() {
  byHandle.clear();
  byId.clear();
}

uint16_t cTqHandleMap::Count() {
  TQ_TRACE("cTqHandleMap::Count");
  return uint16_t(byId.size());
}

// Each record is owned by byId through its unique_ptr, and byHandle holds the same address as the
// handle's identity. An id that already has a record is refused with StatusNoDevice, so one device
// never gets two handles.
StatusCode cTqHandleMap::Add(uint32_t uniqueId, pTqCamera* camera, pTqLoader* loader) {
  if (byId.find(uniqueId) != byId.end()) return StatusNoDevice;
  try {
    auto record = std::make_unique<uOpenRecord>();
    // The record's idle event could not be made, so the record cannot hold calls or be closed.
    if (record->idle.status != StatusOk) return StatusNoResources;
    // Set at once because no call is in progress yet, which keeps idle set exactly while
    // references is 0.
    record->idle.Signal(0);
    record->uniqueId = uniqueId;
    record->camera = camera;
    record->loader = loader;
    uOpenRecord* raw = record.get();
    auto [position, added] = byId.emplace(uniqueId, std::move(record));
    try {
      byHandle.insert(raw);
    } catch (const std::bad_alloc&) {
      // Erasing the byId entry frees the record through its unique_ptr, so a failed insert leaves
      // the record in neither container.
      byId.erase(position);
      return StatusNoResources;
    }
    (void)added;
    return StatusOk;
  } catch (const std::bad_alloc&) {
    return StatusNoResources;
  }
}

StatusCode cTqHandleMap::Enter(uint32_t uniqueId, pTqCamera* camera) {
  TQ_TRACE("cTqHandleMap::operator[]");
  return Add(uniqueId, camera, nullptr);
}

StatusCode cTqHandleMap::Enter(uint32_t uniqueId, pTqLoader* loader) {
  TQ_TRACE("cTqHandleMap::operator[]");
  return Add(uniqueId, nullptr, loader);
}

// A stale or made-up handle is not in byHandle, so it yields null.
cTqHandleMap::uOpenRecord* cTqHandleMap::Find(tTqHandle handle) {
  // The handle is only compared, never followed, until it is known to be live.
  auto* record = reinterpret_cast<uOpenRecord*>(handle);
  return byHandle.count(record) != 0 ? record : nullptr;
}

bool cTqHandleMap::Exists(uint32_t uniqueId) {
  TQ_TRACE("cTqHandleMap::Exists");
  return byId.find(uniqueId) != byId.end();
}

bool cTqHandleMap::Exists(tTqHandle handle) {
  TQ_TRACE("cTqHandleMap::Exists");
  return Find(handle) != nullptr;
}

bool cTqHandleMap::IsCamera(tTqHandle handle) {
  TQ_TRACE("cTqHandleMap::IsCamera");
  const uOpenRecord* record = Find(handle);
  return record != nullptr && record->camera != nullptr;
}

bool cTqHandleMap::IsLoader(tTqHandle handle) {
  TQ_TRACE("cTqHandleMap::IsLoader");
  const uOpenRecord* record = Find(handle);
  return record != nullptr && record->loader != nullptr;
}

tTqHandle cTqHandleMap::GetHandleFromUID(uint32_t uniqueId) {
  TQ_TRACE("cTqHandleMap::GetHandleFromUID");
  auto found = byId.find(uniqueId);
  return found == byId.end() ? nullptr : HandleOf(found->second.get());
}

uint32_t cTqHandleMap::GetUIDFromHandle(tTqHandle handle) {
  TQ_TRACE("cTqHandleMap::GetUIDFromHandle");
  const uOpenRecord* record = Find(handle);
  return record == nullptr ? 0 : record->uniqueId;
}

// The checks run in this order: an unknown handle gives StatusNoDevice, then a wrong kind gives
// StatusWrongKind, and only then is closing checked. The kind is read from camera alone, so a
// record with a null camera counts as a loader. Only the step from 0 to 1 resets idle; for
// example, going from 1 to 2 leaves it reset.
StatusCode cTqHandleMap::Take(tTqHandle handle, bool wantCamera, uOpenRecord*& record) {
  record = Find(handle);
  if (record == nullptr) return StatusNoDevice;
  if ((record->camera != nullptr) != wantCamera) return StatusWrongKind;
  if (record->closing) return StatusNoDevice;
  if (record->references == 0) record->idle.Reset();
  ++record->references;
  return StatusOk;
}

StatusCode cTqHandleMap::Reference(tTqHandle handle, pTqCamera*& camera) {
  TQ_TRACE("cTqHandleMap::Reference");
  uOpenRecord* record = nullptr;
  const StatusCode status = Take(handle, true, record);
  if (status == StatusOk) camera = record->camera;
  return status;
}

StatusCode cTqHandleMap::Reference(tTqHandle handle, pTqLoader*& loader) {
  TQ_TRACE("cTqHandleMap::Reference");
  uOpenRecord* record = nullptr;
  const StatusCode status = Take(handle, false, record);
  if (status == StatusOk) loader = record->loader;
  return status;
}

StatusCode cTqHandleMap::Unreference(tTqHandle handle) {
  TQ_TRACE("cTqHandleMap::Unreference");
  uOpenRecord* record = Find(handle);
  if (record == nullptr) return StatusNoDevice;
  // At 0 the count is left alone, so an extra call cannot wrap it. Reaching 0 sets idle, which
  // wakes a close that is waiting in Withdraw.
  if (record->references != 0 && --record->references == 0) record->idle.Signal(0);
  return StatusOk;
}

StatusCode cTqHandleMap::Withdraw(tTqHandle handle, bool wantCamera, uOpenRecord*& record) {
  record = Find(handle);
  if (record == nullptr) return StatusNoDevice;
  if ((record->camera != nullptr) != wantCamera) return StatusWrongKind;
  // A second close while the first waits would find the record gone when it
  // wakes: only the first close may wait.
  if (record->closing) return StatusNoDevice;
  // With no calls in progress the record is neither marked nor waited on. Otherwise the lock is
  // released for the wait, because Unreference needs it to bring the count to 0.
  if (record->references != 0) {
    record->closing = 1;
    Unlock();
    record->idle.WaitFor(0);
    Lock();
  }
  return StatusOk;
}

StatusCode cTqHandleMap::Remove(tTqHandle handle, pTqCamera*& camera) {
  TQ_TRACE("cTqHandleMap::Remove");
  uOpenRecord* record = nullptr;
  const StatusCode status = Withdraw(handle, true, record);
  if (status != StatusOk) return status;
  camera = record->camera;
  // This read must come before byHandle.erase, since the lookup goes through Find. Erasing byId
  // last destroys the record, which is why camera is read first.
  const uint32_t uniqueId = GetUIDFromHandle(handle);
  byHandle.erase(record);
  byId.erase(uniqueId);
  return StatusOk;
}

StatusCode cTqHandleMap::Remove(tTqHandle handle, pTqLoader*& loader) {
  TQ_TRACE("cTqHandleMap::Remove");
  uOpenRecord* record = nullptr;
  const StatusCode status = Withdraw(handle, false, record);
  if (status != StatusOk) return status;
  loader = record->loader;
  // This follows the same order as the camera Remove: the id is read while the handle is still
  // found, and the record is freed last.
  const uint32_t uniqueId = GetUIDFromHandle(handle);
  byHandle.erase(record);
  byId.erase(uniqueId);
  return StatusOk;
}

StatusCode cTqHandleMap::Place(uCursor& cursor) {
  // At the end the cursor is reset to its defaults, so positioned becomes false and the fields
  // read zero. Any later Next then returns StatusNoMore.
  if (cursor.position == byId.end()) {
    cursor = uCursor{};
    return StatusNoMore;
  }
  uOpenRecord* record = cursor.position->second.get();
  cursor.positioned = true;
  cursor.uniqueId = record->uniqueId;
  cursor.handle = HandleOf(record);
  cursor.camera = record->camera;
  cursor.loader = record->loader;
  return StatusOk;
}

StatusCode cTqHandleMap::Rewind(uCursor& cursor) {
  TQ_TRACE("cTqHandleMap::Rewind");
  cursor.position = byId.begin();
  return Place(cursor);
}

StatusCode cTqHandleMap::Next(uCursor& cursor) {
  TQ_TRACE("cTqHandleMap::Next");
  // A cursor that was never rewound, or has passed the end, holds no usable iterator, so it is not
  // advanced.
  if (!cursor.positioned) return StatusNoMore;
  ++cursor.position;
  return Place(cursor);
}

StatusCode cTqHandleMap::IsCursorValid(const uCursor& cursor) {
  TQ_TRACE("cTqHandleMap::IsCursorValid");
  return cursor.positioned ? StatusOk : StatusNoMore;
}
