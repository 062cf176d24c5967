// The bus manager's device records.
#include "TqApi/registry/cTqCameraMap.h"

#include <cstring>

#include "TqApi/api/cTqTraceScope.h"
#include "TqApi/camera/cTqGigEGenicam.h"
#include "TqApi/loader/cTqGigELoader.h"

// Copies as many bytes as the info structure holds, starting DeviceEntryInfoStart bytes into the
// record, so the record's fields from that offset must be laid out exactly as in tTqCameraInfoEx.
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
  // The last byte is always zeroed, so the name stays terminated even when the record's name fills
  // every copied byte.
  entry.displayName[sizeof entry.displayName - 1] = '\0';
}

cTqCameraMap::cTqCameraMap() {}

cTqCameraMap::~cTqCameraMap() {
  for (auto& [id, entry] : tree) ReleaseObjects(*entry);
  tree.clear();
}

// Each pointer is nulled after its delete, so releasing the same record again deletes nothing a
// second time.
void cTqCameraMap::ReleaseObjects(uDeviceEntry& entry) {
  delete entry.camera;
  entry.camera = nullptr;
  delete entry.loader;
  entry.loader = nullptr;
}

uint16_t cTqCameraMap::Count() {
  TQ_TRACE("cTqCameraMap::Count");
  // The size is narrowed to 16 bits, the width of the public camera counts.
  return uint16_t(tree.size());
}

StatusCode cTqCameraMap::Remove(uint32_t uniqueId) {
  TQ_TRACE("cTqCameraMap::Remove");
  auto found = tree.find(uniqueId);
  if (found == tree.end()) return StatusNoDevice;
  // The objects are deleted while the record still holds their pointers; after the erase they
  // could no longer be reached.
  ReleaseObjects(*found->second);
  tree.erase(found);
  return StatusOk;
}

void cTqCameraMap::Clear() {
  TQ_TRACE("cTqCameraMap::Clear");
  // Every record's objects are released before the tree is emptied, the same steps the destructor
  // takes.
  for (auto& [id, entry] : tree) ReleaseObjects(*entry);
  tree.clear();
}

StatusCode cTqCameraMap::IsCursorValid(const uCursor& cursor) {
  TQ_TRACE("cTqCameraMap::IsCursorValid");
  // Turns the cursor map's positioned test into the same status codes the Next walk returns.
  return IsPositioned(cursor) ? StatusOk : StatusNoMore;
}
