// Choosing one device by its selector.
#include "cli/CDeviceChoice.h"

#include <cstdio>

#include "cli/CDeviceText.h"

// The wait is printed with %g, so 3.0 shows as "3" and 0.5 as "0.5". The closing hint depends on
// whether anything answered at all. An address selector gets one more sentence, because a device
// in its boot loader has no address to match.
std::string CDeviceChoice::NoMatchText(const CDeviceSelector& selector, size_t devicesFound,
                                       double waitSeconds) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%g", waitSeconds);
  std::string text = "No device matches " + selector.Describe() + " (" +
                     std::to_string(devicesFound) + (devicesFound == 1 ? " device" : " devices") +
                     " found in " + seconds + " s).";
  if (devicesFound > 0)
    text += " 'tarnwick-cli list' shows the devices found.";
  else
    text += " Check that it has power and is cabled; 'tarnwick-cli doctor' checks this computer.";
  if (selector.Kind() == CDeviceSelector::tKind::Address)
    text += " A device in its boot loader is found by unique id, serial or MAC, not by address.";
  return text;
}

int CDeviceChoice::FindOne(CCliContext& context, CDeviceDirectory& directory,
                           const std::string& text, tDevice& chosen, std::string& error) {
  CDeviceSelector selector;
  // A selector that cannot be parsed is a usage error, reported before any time is spent waiting.
  if (!CDeviceSelector::Parse(text, selector, error)) return ExitUsage;
  // Found means known well enough to show: its configuration read (a
  // camera only ever seen from outside its subnet has none to read).
  auto found = [&] {
    for (const tDevice& device : directory.Matching(selector))
      if (device.configRead || device.mode == tDevice::tMode::Unreachable) return true;
    return false;
  };
  // Wait returns false only when interrupted. A timeout returns true, and this function tells the
  // two apart here.
  const bool finished = directory.Wait(context.Options().waitSeconds, context.Interrupt(), found);
  if (!finished) {
    error = "Interrupted while looking for " + selector.Describe() + ".";
    return ExitDeviceFailed;
  }
  // The list is taken again after the wait. After a timeout it can still hold devices whose
  // configuration was never read, and those are chosen or counted like the rest.
  const std::vector<tDevice> matching = directory.Matching(selector);
  if (matching.empty()) {
    error = NoMatchText(selector, directory.Present().size(), context.Options().waitSeconds);
    return ExitNoDevice;
  }
  // For example, two devices whose serials differ only in case both match a serial selector. Both
  // labels are listed, and the user is asked for the unique id, which the user cannot give twice.
  if (matching.size() > 1) {
    error = std::to_string(matching.size()) + " devices match " + selector.Describe() + " (";
    for (size_t i = 0; i < matching.size(); ++i)
      error += (i > 0 ? ", " : "") + CDeviceText::Label(matching[i]);
    error += "): name one by its unique id.";
    return ExitUsage;
  }
  chosen = matching.front();
  return ExitSuccess;
}
