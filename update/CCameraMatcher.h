// Camera matching: one refresh lists the devices in their boot loader and the
// running cameras, reads each new camera's configuration once, finds its
// firmware in the catalogue and says what to show for it. The wizard's camera
// page and the command-line front end both refresh through this class; it
// writes the application log's refresh lines.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "TqApi/api/TqApi.h"
#include "catalogue/CFirmwareCatalogue.h"
#include "update/CDeviceLibrary.h"
#include "update/CLogFile.h"

class CCameraMatcher {
 public:
  // One poll lists at most maxLoaders devices through the loader command
  // and at most maxDevices running cameras.
  static constexpr uint32_t maxDevices = 100;
  static constexpr uint32_t maxLoaders = 99;

  static constexpr const char* noFirmwareText = "No firmware for this camera.";
  static constexpr const char* unavailableText = "Unavailable";
  static constexpr const char* recoveryPrefix = "Recovery mode.  ";

  // Everything known about a camera ever seen; never forgotten.
  struct tCameraData {
    bool selectable = false;    // present and with firmware: may be ticked
    tTqCameraListEntry info{};  // the list entry of the poll that first saw it
    const CFirmwareBundle* bundle = nullptr;
    bool clearUcFirst = false;    // its Uc flash is overwritten with zeros first
    bool configRead = false;      // bundle and clearUcFirst come from its real configuration
    tTqLoaderConfig config{};     // as read (variantPartNumber 0 below version 2); zeros if not
    std::string status;           // the status text of the last refresh
    bool present = false;         // listed in the last refresh
    bool listedAsLoader = false;  // listed by BldrCameraList in the last refresh
    bool listedAsCamera = false;  // listed by TqCameraList in the last refresh
  };

  enum class tChange {
    Added,     // first seen in this refresh (a row is appended for it)
    Resolved,  // its configuration, unreadable so far, was read: its firmware is known now
    Listed,    // listed in this refresh (after Added or Resolved for the same camera)
    Vanished,  // seen before, not listed in this refresh
  };
  struct tEvent {
    tChange change;
    uint32_t uniqueId;
  };
  struct tRefresh {
    uint32_t loaderCount = 0;
    uint32_t normalCount = 0;
    std::vector<tEvent> events;  // in the order the refresh met them
  };

  CCameraMatcher(CDeviceLibrary& library, const CFirmwareCatalogue& catalogue, CLogFile& log);

  // One poll of the library; see tChange for what it reports.
  tRefresh Refresh();

  const std::map<uint32_t, tCameraData>& Cameras() const { return cameras; }
  // Null when the camera was never seen.
  const tCameraData* Find(uint32_t uniqueId) const;

  // Whether a camera of this base part needs its Uc flash cleared before
  // the normal erase.
  static bool NeedsUcCleared(uint32_t basePartClass, uint32_t basePartNumber);
  // "Ready to load firmware 1.54.19654."
  static std::string ReadyText(const CFirmwareBundle& bundle);

 private:
  // Reads the configuration and decides bundle and clearUcFirst; false when
  // the library could not give the configuration.
  bool Match(uint32_t uniqueId, tCameraData& data);
  void LogNewCamera(uint32_t uniqueId, const tCameraData& data);
  void ShowListed(uint32_t uniqueId, const tTqCameraListEntry& entry, bool asLoader,
                  tCameraData& data);

  CDeviceLibrary& library;
  const CFirmwareCatalogue& catalogue;
  CLogFile& log;
  std::map<uint32_t, tCameraData> cameras;
};
