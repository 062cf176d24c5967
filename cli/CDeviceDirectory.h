// The devices on the network as the commands show and choose them: the
// shared camera matching (one refresh lists boot loaders and cameras, reads
// each configuration once and finds its firmware) plus what the library
// reports of a running camera — address and mask (TqCameraIpSettingsGet),
// MAC (its bootstrap registers, read through a monitoring open), firmware
// version (TqCameraInfoEx) and the adapter that reaches it.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/CDeviceSelector.h"
#include "cli/CInterrupt.h"
#include "update/CCameraMatcher.h"

struct tDevice {
  enum class tMode {
    Camera,       // running, reachable
    BootLoader,   // in its boot loader
    Unreachable,  // running, found, but not reachable from this computer
  };

  uint32_t uniqueId = 0;
  std::string serial;
  std::string displayName;
  tMode mode = tMode::Camera;
  std::string status;                       // the matcher's text ("Ready to load firmware …")
  const CFirmwareBundle* bundle = nullptr;  // the catalogue's firmware for it, or null
  bool clearUcFirst = false;                // its upload clears the Uc flash first
  bool configRead = false;
  tTqLoaderConfig config{};             // as the matcher read it
  std::optional<std::string> firmware;  // the version it runs (running cameras)
  std::optional<tMac> mac;
  std::optional<uint32_t> address;  // network order
  std::optional<uint32_t> mask;
  std::optional<uint32_t> gateway;  // 0 = none
  uint32_t interfaceIndex = 0;      // 0 = not known
  std::string adapter;              // interface name, empty when not known

  tDeviceIdentity Identity() const;
  // The base part as text ("02-2152A"), empty when the configuration was not read.
  std::string PartText() const;
};

class CDeviceDirectory {
 public:
  CDeviceDirectory(CDeviceLibrary& library, const CFirmwareCatalogue& catalogue, CLogFile& log);

  // One refresh: the matcher's, then the library's facts of each running
  // camera seen for the first time.
  void Refresh();
  // Refreshes about every 500 ms until `seconds` have passed, `done` holds
  // after a refresh, or an interrupt came (then false). A device listed but
  // whose configuration could not be read yet (the library reads it after
  // discovery) would show "No firmware for this camera." for want of its
  // part: when the time is up, the wait goes on a little while for those.
  bool Wait(double seconds, CInterrupt& interrupt, const std::function<bool()>& done);
  // Whether every device the matcher lists has its configuration read.
  bool Settled() const;

  // Devices listed in the last refresh, by unique id.
  std::vector<tDevice> Present() const;
  std::vector<tDevice> Matching(const CDeviceSelector& selector) const;

  // The version a running camera reports now, read from the camera itself
  // (device version register through a monitoring open); empty when it
  // cannot be read. TqCameraInfoEx keeps the version the library read when
  // it first met the camera, which a restart with new firmware leaves stale.
  static std::optional<std::string> ReadRunningVersion(uint32_t uniqueId);
  // Whether TqCameraList lists the camera now.
  static bool ListedAsCamera(uint32_t uniqueId);

 private:
  struct tFacts {
    std::optional<std::string> firmware;
    std::optional<tMac> mac;
    std::optional<uint32_t> address, mask, gateway;
  };
  tFacts ReadFacts(uint32_t uniqueId, bool reachable) const;
  // The facts read for the device, and the adapter that reaches it.
  void AddFacts(tDevice& device, uint32_t interfaceIndex) const;

  CCameraMatcher matcher;
  std::map<uint32_t, tFacts> facts;  // running cameras whose facts were read
  std::map<uint32_t, int> attemptsMade;
  // Listed by TqCameraListUnreachable in the last refresh. The matcher may
  // not know them at all: neither list it polls holds a camera that answered
  // discovery from outside the adapter's subnet.
  std::map<uint32_t, tTqCameraListEntry> unreachable;
};
