// Finding the one device that info and ip name: wait until the selector
// matches (or the wait ends), and say plainly when nothing or too much
// matched.
#pragma once

#include <string>

#include "cli/CCliContext.h"
#include "cli/CDeviceDirectory.h"

class CDeviceChoice {
 public:
  // Waits up to --wait for `text` to match a device. ExitSuccess with the
  // device in `chosen`; else the exit code, with the sentence in `error`.
  static int FindOne(CCliContext& context, CDeviceDirectory& directory, const std::string& text,
                     tDevice& chosen, std::string& error);
  // "No device matches serial 02-2152A-00099 (3 devices found; 'tarnwick-cli
  // list' shows them)."
  static std::string NoMatchText(const CDeviceSelector& selector, size_t devicesFound,
                                 double waitSeconds);
};
