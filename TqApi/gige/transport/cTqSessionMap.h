// The transport's registry of sessions: one entry per device the transport
// has heard of, keyed by unique id, saying whether the device is present and
// which control session or loader session holds it.
#pragma once

#include <cstdint>

#include "TqApi/gige/TqDiscoveryPacket.h"
#include "TqApi/runtime/cTqCursorMap.h"

class cTqGigESession;
class cTqGigEUpload;

// One device (cTqSessionMap::uEntry); all zero when created.
struct uTqSessionEntry {
  // The device's discovery data as last copied out for an identity change;
  // a heap block that the map frees with the entry. Null until needed.
  uDiscoveryData* identity = nullptr;
  bool present = false;               // answers discovery, or holds an open captured loader session
  bool plugged = false;               // its link is up as far as the transport knows
  bool isNew = false;                 // found (or captured) and not yet confirmed by a session
  bool reachable = false;             // answers unicast pings
  bool captured = false;              // its loader session came from a boot announcement
  bool held = false;                  // a loader device object has taken the loader session
  bool borrowed = false;              // a loader scan is reading through the loader session
  cTqGigESession* session = nullptr;  // claimed control session, owned by its camera object
  cTqGigEUpload* upload = nullptr;    // loader session, owned by the transport
};

// What the session map owns per id: the entry, whose identity block goes
// with it.
struct uTqSessionSlot {
  uTqSessionSlot() = default;
  ~uTqSessionSlot() { delete entry.identity; }
  uTqSessionSlot(const uTqSessionSlot&) = delete;
  uTqSessionSlot& operator=(const uTqSessionSlot&) = delete;
  uTqSessionEntry entry;
};

// The map is its own lock: the transport's lock. It is taken before the
// discoverer's device-map lock, never after it. Count, Exists, operator[],
// Find, Remove (frees the entry and its identity block), Clear and the cursor
// trio (uCursor, in ascending id order) come from the cursor map. Clear does
// not touch the sessions the entries name: whoever owns them must have taken
// them out first.
class cTqSessionMap
    : public cTqCursorMap<uint32_t, uTqSessionEntry, "cTqSessionMap", uTqSessionSlot> {
 public:
  using uEntry = uTqSessionEntry;

  cTqSessionMap();
  ~cTqSessionMap() override;
};
