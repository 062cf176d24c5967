// The discoverer's table of devices, one entry per unique id, cameras and
// boot loaders alike. A device that answered discovery keeps its entry while
// the discoverer lives, marked absent when it vanished. A device known from
// boot announcements alone loses its entry when its capture fails, or when it
// has not announced itself for a while and nothing holds it: anybody can send
// announcements, and made-up devices must not pile up.
#pragma once

#include <cstdint>

#include "TqApi/gige/TqDiscoveryPacket.h"
#include "TqApi/gige/uMacAddress.h"
#include "TqApi/gige/uSocketAddress.h"
#include "TqApi/runtime/cTqCursorMap.h"

// One device (cTqGigEDeviceMap::uDevice); all zero when created.
struct uTqGigEDevice {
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
  bool announceFlag = false;   // no BootAnnounceModeFlag: Mode::LoaderOwnAckFlag
  uMacAddress adapterMac;      // adapter of the last answer; zero: the port on every interface
  bool unwatched = false;      // a session holds it: neither pinged nor aged
  bool announcedOnly = false;  // known from boot announcements alone, never from an answer
  uint8_t roundsSinceAnnounced = 0;  // poll rounds since its last announcement
  // How the device takes register reads, learned from its ping answers: 0
  // not known yet, 1 one register per command (it does not concatenate),
  // more when several registers in one command are answered.
  uint8_t readLimit = 0;
  uint8_t pingForm = 0;  // how its last ping went out (cTqGigEDiscoverer::ePingForm)
  uint16_t pingId = 0;   // request id of its last ping's first command
};

// The map is its own lock: the device-map lock, taken around every read or
// change of an entry by the discoverer's thread and by its callers. Count,
// Exists, operator[], Find, Remove and the cursor trio (uCursor, in id
// order) come from the cursor map.
class cTqGigEDeviceMap : public cTqCursorMap<uint32_t, uTqGigEDevice, "cTqGigEDeviceMap"> {
 public:
  using uDevice = uTqGigEDevice;

  cTqGigEDeviceMap();
  ~cTqGigEDeviceMap() override;
};
