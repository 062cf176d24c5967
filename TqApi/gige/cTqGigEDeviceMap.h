// The discoverer's table of devices, one entry per unique id, cameras and
// boot loaders alike. Entries are never removed while the discoverer lives:
// a device that vanished keeps its entry, marked absent.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "TqApi/gige/TqDiscoveryPacket.h"
#include "TqApi/gige/uMacAddress.h"
#include "TqApi/gige/uSocketAddress.h"
#include "TqApi/runtime/cTqLocker.h"

// The map is its own lock: the device-map lock, taken around every read or
// change of an entry by the discoverer's thread and by its callers.
class cTqGigEDeviceMap : public cTqLocker {
 public:
  // One device; all zero when created.
  struct uDevice {
    uint16_t lastAnswerId = 0;  // a second copy of the same answer (another adapter) is ignored
    uDiscoveryData data{};      // the DISCOVERY_ACK payload, numeric fields in host order
    uint16_t checksum = 0;      // Internet checksum of `data`, to notice changes
    uint32_t privilege = 0;     // privilege register value of the last ping answer
    uint8_t missedRounds = 0;   // discovery rounds without an answer
    uint8_t outstandingPings = 0;
    uSocketAddress address{};  // where the last discovery or seek answer came from
    bool present = false;      // answers discovery (or was found by seek)
    bool reachable = false;    // answers unicast pings (or was found by seek)
    bool seeked = false;       // last confirmed by a seek answer, not by discovery
    uMacAddress deviceMac;
    bool announceFlag = false;  // announced without flag 0x10: its loader wants mode 3
    uMacAddress adapterMac;     // adapter of the last answer; zero: the port on every interface
    bool unwatched = false;     // a session holds it: neither pinged nor aged
  };

 private:
  using uTree = std::map<uint32_t, std::unique_ptr<uDevice>>;

 public:
  // Walks the map in id order. Rewind and Next return 0 while positioned and
  // 1010 at the end, where key and value are null.
  class uCursor {
   public:
    uCursor();
    ~uCursor();
    uCursor(const uCursor&) = delete;
    uCursor& operator=(const uCursor&) = delete;

    const uint32_t* key = nullptr;
    uDevice* value = nullptr;

   private:
    friend class cTqGigEDeviceMap;
    struct uIterator {
      bool valid = false;
      uTree::iterator position;
    };
    std::unique_ptr<uIterator> iterator;
  };

  cTqGigEDeviceMap();
  ~cTqGigEDeviceMap() override;

  uint32_t Count() const;
  bool Exists(uint32_t id) const;
  // The entry, created all zero when new; an allocation failure is thrown as
  // the status 1003 for the caller to catch.
  uDevice& operator[](uint32_t id);
  // The entry, or null when there is none (never creates one).
  uDevice* Find(uint32_t id);
  // 0, or 6 when absent. Frees the entry.
  StatusCode Remove(uint32_t id);

  StatusCode Rewind(uCursor& cursor);
  StatusCode Next(uCursor& cursor);
  bool IsCursorValid(const uCursor& cursor) const;

 private:
  uTree tree;
};
