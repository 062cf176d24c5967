// The bus manager's device records.
#include "TqApi/registry/cTqCameraMap.h"

#include <cstring>
#include <new>

#include "TqApi/api/cTqTraceScope.h"
#include "TqApi/camera/cTqGigEGenicam.h"
#include "TqApi/loader/cTqGigELoader.h"

void uDeviceEntry::CopyInfoEx(tTqCameraInfoEx& info) const {
  std::memcpy(&info, reinterpret_cast<const uint8_t*>(this) + DeviceEntryInfoStart, sizeof info);
}

void uDeviceEntry::CopyListEntry(tTqCameraListEntry& entry) const {
  entry.uniqueId = uniqueId;
  std::memcpy(entry.serialString, serialString, sizeof entry.serialString);
  entry.partNumber = partNumber;
  entry.partVersion = partVersion;
  entry.permittedAccess = permittedAccess;
  entry.interfaceIndex = interfaceIndex;
  entry.interfaceType = interfaceType;
  // The list entry has room for 15 characters of the name.
  std::memcpy(entry.displayName, displayName, sizeof entry.displayName - 1);
  entry.displayName[sizeof entry.displayName - 1] = '\0';
}

cTqCameraMap::cTqCameraMap() {}

cTqCameraMap::~cTqCameraMap() {
  for (auto& [id, entry] : records) ReleaseObjects(*entry);
  records.clear();
}

void cTqCameraMap::ReleaseObjects(uDeviceEntry& entry) {
  delete entry.camera;
  entry.camera = nullptr;
  delete entry.loader;
  entry.loader = nullptr;
}

uint16_t cTqCameraMap::Count() {
  TQ_TRACE("cTqCameraMap::Count");
  return uint16_t(records.size());
}

bool cTqCameraMap::Exists(uint32_t uniqueId) {
  TQ_TRACE("cTqCameraMap::Exists");
  return records.find(uniqueId) != records.end();
}

uDeviceEntry& cTqCameraMap::operator[](uint32_t uniqueId) {
  TQ_TRACE("cTqCameraMap::operator[]");
  if (auto found = records.find(uniqueId); found != records.end()) return *found->second;
  try {
    auto entry = std::make_unique<uDeviceEntry>();
    uDeviceEntry& result = *entry;
    records.emplace(uniqueId, std::move(entry));
    return result;
  } catch (const std::bad_alloc&) {
    throw StatusCode(StatusNoResources);
  }
}

uDeviceEntry* cTqCameraMap::Find(uint32_t uniqueId) {
  auto found = records.find(uniqueId);
  return found == records.end() ? nullptr : found->second.get();
}

StatusCode cTqCameraMap::Remove(uint32_t uniqueId) {
  TQ_TRACE("cTqCameraMap::Remove");
  auto found = records.find(uniqueId);
  if (found == records.end()) return StatusNoDevice;
  ReleaseObjects(*found->second);
  records.erase(found);
  return StatusOk;
}

void cTqCameraMap::Clear() {
  TQ_TRACE("cTqCameraMap::Clear");
  for (auto& [id, entry] : records) ReleaseObjects(*entry);
  records.clear();
}

StatusCode cTqCameraMap::Place(uCursor& cursor) {
  if (cursor.position == records.end()) {
    cursor.positioned = false;
    cursor.key = nullptr;
    cursor.value = nullptr;
    return StatusNoMore;
  }
  cursor.positioned = true;
  cursor.key = &cursor.position->first;
  cursor.value = cursor.position->second.get();
  return StatusOk;
}

StatusCode cTqCameraMap::Rewind(uCursor& cursor) {
  TQ_TRACE("cTqCameraMap::Rewind");
  cursor.position = records.begin();
  return Place(cursor);
}

StatusCode cTqCameraMap::Next(uCursor& cursor) {
  TQ_TRACE("cTqCameraMap::Next");
  if (!cursor.positioned) return StatusNoMore;
  ++cursor.position;
  return Place(cursor);
}

StatusCode cTqCameraMap::IsCursorValid(const uCursor& cursor) {
  TQ_TRACE("cTqCameraMap::IsCursorValid");
  return cursor.positioned ? StatusOk : StatusNoMore;
}
