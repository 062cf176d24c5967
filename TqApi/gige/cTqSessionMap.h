// The transport's registry of sessions: one entry per device the transport
// has heard of, keyed by unique id, saying whether the device is present and
// which control session or loader session holds it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "TqApi/gige/TqDiscoveryPacket.h"
#include "TqApi/runtime/cTqLocker.h"

class cTqGigESession;
class cTqGigEUpload;

// The map is its own lock: the transport's lock. It is taken before the
// discoverer's device-map lock, never after it.
class cTqSessionMap : public cTqLocker {
 public:
  // One device; all zero when created.
  struct uEntry {
    // The device's discovery data as last copied out for an identity change;
    // a heap block that the map frees with the entry. Null until needed.
    uDiscoveryData* identity = nullptr;
    bool present = false;    // answers discovery, or holds an open captured loader session
    bool plugged = false;    // its link is up as far as the transport knows
    bool isNew = false;      // found (or captured) and not yet confirmed by a session
    bool reachable = false;  // answers unicast pings
    bool captured = false;   // its loader session came from a boot announcement
    bool held = false;       // a loader device object has taken the loader session
    cTqGigESession* session = nullptr;  // claimed control session, owned by its camera object
    cTqGigEUpload* upload = nullptr;    // loader session, owned by the transport
  };

 private:
  struct uSlot {
    uSlot() = default;
    ~uSlot() { delete entry.identity; }
    uSlot(const uSlot&) = delete;
    uSlot& operator=(const uSlot&) = delete;
    uEntry entry;
  };
  using uTree = std::map<uint32_t, std::unique_ptr<uSlot>>;

 public:
  // Walks the map in ascending id order. Rewind and Next return 0 while
  // positioned and 1010 at the end, where key and value are null. Removing
  // the entry a cursor stands on invalidates the cursor.
  class uCursor {
   public:
    uCursor();
    ~uCursor();
    uCursor(const uCursor&) = delete;
    uCursor& operator=(const uCursor&) = delete;

    const uint32_t* key = nullptr;
    uEntry* value = nullptr;

   private:
    friend class cTqSessionMap;
    struct uIterator {
      bool valid = false;
      uTree::iterator position;
    };
    std::unique_ptr<uIterator> iterator;
  };

  cTqSessionMap();
  ~cTqSessionMap() override;

  uint32_t Count() const;
  bool Exists(uint32_t id) const;
  // The entry, created all zero when new; an allocation failure is thrown as
  // the status 1003 for the caller to catch.
  uEntry& operator[](uint32_t id);
  // The entry, or null when there is none (never creates one).
  uEntry* Find(uint32_t id);
  // 0, or 6 when absent. Frees the entry and its identity block.
  StatusCode Remove(uint32_t id);
  // Frees every entry. The sessions they name are not touched: whoever owns
  // them must have taken them out first.
  void Clear();

  StatusCode Rewind(uCursor& cursor);
  StatusCode Next(uCursor& cursor);
  bool IsCursorValid(const uCursor& cursor) const;

 private:
  uTree tree;
};
