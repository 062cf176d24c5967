// The registry of open devices behind the public handles: one open record
// per opened camera or loader, whose identity is the handle the caller gets,
// and a count of the calls in progress on it so that a close waits for them.
// The map is its own lock (the handle map lock of the public functions).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include "TqApi/api/TqApi.h"
#include "TqApi/runtime/cTqEvent.h"
#include "TqApi/runtime/cTqLocker.h"

class pTqCamera;
class pTqLoader;

class cTqHandleMap : public cTqLocker {
 public:
  struct uOpenRecord {
    uint8_t closing = 0;      // 1 once a close waits for the calls in progress
    uint32_t references = 0;  // calls in progress on the handle
    cTqEvent idle;            // set while references is 0
    uint32_t uniqueId = 0;
    pTqCamera* camera = nullptr;  // not owned
    pTqLoader* loader = nullptr;  // not owned
  };

 private:
  using uTree = std::map<uint32_t, std::unique_ptr<uOpenRecord>>;

 public:
  // Walks the open devices in ascending unique-id order; StatusOk while
  // positioned, StatusNoMore at the end (the fields are then zero).
  class uCursor {
   public:
    uint32_t uniqueId = 0;
    tTqHandle handle = nullptr;
    pTqCamera* camera = nullptr;
    pTqLoader* loader = nullptr;

   private:
    friend class cTqHandleMap;
    bool positioned = false;
    uTree::iterator position;
  };

  cTqHandleMap();
  ~cTqHandleMap() override;

  uint16_t Count();
  // A new open record for the device: StatusOk, StatusNoDevice when the id
  // already has one, StatusNoResources when memory runs out (nothing is left
  // half-registered).
  StatusCode Enter(uint32_t uniqueId, pTqCamera* camera);
  StatusCode Enter(uint32_t uniqueId, pTqLoader* loader);

  bool Exists(uint32_t uniqueId);
  bool Exists(tTqHandle handle);
  bool IsCamera(tTqHandle handle);
  bool IsLoader(tTqHandle handle);
  // Null when the id has no open record.
  tTqHandle GetHandleFromUID(uint32_t uniqueId);
  // 0 when the handle is not valid.
  uint32_t GetUIDFromHandle(tTqHandle handle);

  // A call starts on the handle: StatusNoDevice when it is not valid or is
  // closing, StatusWrongKind when it holds the other kind of device; else the
  // object and StatusOk.
  StatusCode Reference(tTqHandle handle, pTqCamera*& camera);
  StatusCode Reference(tTqHandle handle, pTqLoader*& loader);
  // The call has ended: StatusNoDevice when the handle is not valid, else
  // StatusOk.
  StatusCode Unreference(tTqHandle handle);

  // Takes the handle out of the map and gives out its object (which the
  // caller closes and discards). StatusNoDevice when the handle is not valid
  // or another close is already waiting on it, StatusWrongKind for the other
  // kind of device. While calls are in progress the handle is marked closing
  // (new calls are refused), the lock is released and the calls are waited
  // for without limit: the caller must hold the lock exactly once.
  StatusCode Remove(tTqHandle handle, pTqCamera*& camera);
  StatusCode Remove(tTqHandle handle, pTqLoader*& loader);

  StatusCode Rewind(uCursor& cursor);
  StatusCode Next(uCursor& cursor);
  StatusCode IsCursorValid(const uCursor& cursor);

 private:
  StatusCode Add(uint32_t uniqueId, pTqCamera* camera, pTqLoader* loader);
  uOpenRecord* Find(tTqHandle handle);
  // The reference and removal steps shared by both kinds of object.
  StatusCode Take(tTqHandle handle, bool wantCamera, uOpenRecord*& record);
  StatusCode Withdraw(tTqHandle handle, bool wantCamera, uOpenRecord*& record);
  StatusCode Place(uCursor& cursor);

  static tTqHandle HandleOf(uOpenRecord* record) { return reinterpret_cast<tTqHandle>(record); }

  uTree byId;
  std::set<uOpenRecord*> byHandle;
};
