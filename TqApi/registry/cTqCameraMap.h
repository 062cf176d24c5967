// The bus manager's device records, one per unique id the transport has
// reported, in id order. The map is its own lock; callers hold it around
// every use, including the walks with a cursor.
#pragma once

#include <cstdint>

#include "TqApi/registry/uDeviceEntry.h"
#include "TqApi/runtime/cTqCursorMap.h"

// Exists, operator[] (creates the record zero-filled when missing; throws
// the StatusCode StatusNoResources when memory runs out, which callers
// catch), Find (never creates) and the cursor walk Rewind / Next (uCursor, in
// ascending id order: StatusOk while positioned on a record, StatusNoMore at
// the end, where key and value are null) come from the cursor map.
class cTqCameraMap : public cTqCursorMap<uint32_t, uDeviceEntry, "cTqCameraMap"> {
 public:
  cTqCameraMap();
  // Deletes the camera and loader objects still held, then the records.
  ~cTqCameraMap() override;

  uint16_t Count();
  // StatusOk, or StatusNoDevice when there is no record; deletes the record's
  // camera and loader objects with it.
  StatusCode Remove(uint32_t uniqueId);
  // Deletes every record and the camera and loader objects still held.
  void Clear();

  // StatusOk while the cursor stands on a record, else StatusNoMore.
  StatusCode IsCursorValid(const uCursor& cursor);

 private:
  static void ReleaseObjects(uDeviceEntry& entry);
};
