// Which devices the discoverer takes, by the first three bytes of their MAC
// (the maker's prefix). By default the one prefix 02:54:51 with its loose
// test (PassesDiscoveryFilter); the environment variable TQAPI_MAC_PREFIXES,
// read when the library is initialised, replaces it by a list of prefixes
// compared exactly ("00:1b:2c,02:54:51"; ':' or '-' between the bytes, any
// case), or by "any" for every device. Boot announcements and the loader
// command set are not filtered by it: a device is a loader only when it
// answers as one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "TqApi/runtime/StatusCode.h"

class cTqMacPrefixFilter {
 public:
  static constexpr const char* EnvironmentName = "TQAPI_MAC_PREFIXES";
  static constexpr size_t MaxPrefixes = 32;

  // One setting: the default (the loose test of 02:54:51), any device, or a
  // list of exact prefixes, each 0x00AABBCC for AA:BB:CC.
  struct uSetting {
    bool isDefault = true;
    bool any = false;
    size_t count = 0;
    uint32_t prefixes[MaxPrefixes] = {};
  };

  // Reads a list as TQAPI_MAC_PREFIXES gives it. Empty (or only blanks):
  // the default. False for anything malformed (a prefix not of three
  // two-digit hex bytes, an empty entry, more than MaxPrefixes); `setting`
  // is then left as it was.
  static bool Parse(const char* text, uSetting& setting);
  // Whether a device with this MAC (upper 16, lower 32 bits) passes.
  static bool Passes(const uSetting& setting, uint16_t macHigh, uint32_t macLow);

  // The process-wide setting the discoverer applies.
  static uSetting Current();
  static void Set(const uSetting& setting);
  // Takes TQAPI_MAC_PREFIXES into the process-wide setting: StatusOk (unset
  // or empty gives the default), or StatusArgument for a malformed value,
  // which leaves the default in force.
  static StatusCode ApplyEnvironment();
  // Whether the discoverer takes the device, by the process-wide setting.
  static bool PassesCurrent(uint16_t macHigh, uint32_t macLow);

 private:
  static std::mutex lock;
  static uSetting current;
};
