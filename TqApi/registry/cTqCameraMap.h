// The bus manager's device records, one per unique id the transport has
// reported, in id order. The map is its own lock; callers hold it around
// every use, including the walks with a cursor.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "TqApi/registry/uDeviceEntry.h"
#include "TqApi/runtime/cTqLocker.h"

class cTqCameraMap : public cTqLocker {
  using uTree = std::map<uint32_t, std::unique_ptr<uDeviceEntry>>;

 public:
  // Walks the map in ascending id order. Rewind and Next return 0 while
  // positioned on a record and 1010 at the end, where key and value are null.
  class uCursor {
   public:
    const uint32_t* key = nullptr;
    uDeviceEntry* value = nullptr;

   private:
    friend class cTqCameraMap;
    bool positioned = false;
    uTree::iterator position;
  };

  cTqCameraMap();
  // Deletes the camera and loader objects still held, then the records.
  ~cTqCameraMap() override;

  uint16_t Count();
  bool Exists(uint32_t uniqueId);
  // The record, created zero-filled when missing. Throws the status 1003
  // (a StatusCode) when memory runs out; callers catch it.
  uDeviceEntry& operator[](uint32_t uniqueId);
  // The record or null; never creates one.
  uDeviceEntry* Find(uint32_t uniqueId);
  // 0, or 6 when there is no record.
  StatusCode Remove(uint32_t uniqueId);
  // Deletes every record and the camera and loader objects still held.
  void Clear();

  StatusCode Rewind(uCursor& cursor);
  StatusCode Next(uCursor& cursor);
  StatusCode IsCursorValid(const uCursor& cursor);

 private:
  static void ReleaseObjects(uDeviceEntry& entry);
  StatusCode Place(uCursor& cursor);

  uTree records;
};
