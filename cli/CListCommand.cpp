// The device list as a table or a JSON array.
#include "cli/CListCommand.h"

#include <cstdio>

#include "cli/CDeviceDirectory.h"
#include "cli/CDeviceText.h"
#include "cli/CTextTable.h"

// The exit code follows the first step that stops: a failed Prepare is a usage error, a failed
// library start or an interrupted search is a device failure, and an empty list means no device.
int CListCommand::Run(CCliContext& context) {
  tJson document{{"command", "list"}};
  std::string error;
  if (!context.Prepare(error)) return context.Finish(document, ExitUsage, error);
  if (!context.StartLibrary(error)) return context.Finish(document, ExitDeviceFailed, error);

  CDeviceDirectory directory(context.Library(), context.Catalogue(), context.Log());
  // No early-stop condition is passed here; a false result is treated as an interrupt.
  if (!directory.Wait(context.Options().waitSeconds, context.Interrupt(), nullptr))
    return context.Finish(document, ExitDeviceFailed, "Interrupted while looking for devices.");

  const std::vector<tDevice> devices = directory.Present();
  // Set before the empty check, so the JSON output carries a "devices" array even when nothing
  // answered.
  document["devices"] = tJson::array();
  for (const tDevice& device : devices) document["devices"].push_back(CDeviceText::Json(device));

  if (devices.empty()) {
    char seconds[32];
    // %g keeps the number short, e.g. 5 prints as "5" and 2.5 as "2.5".
    std::snprintf(seconds, sizeof seconds, "%g", context.Options().waitSeconds);
    return context.Finish(
        document, ExitNoDevice,
        std::string("No device answered within ") + seconds +
            " s. Check power and cabling, wait longer (--wait), or run 'tarnwick-cli doctor'.");
  }
  if (!context.Json()) {
    // Each row given to Add must list its cells in this column order.
    CTextTable table({"UNIQUE ID", "SERIAL", "MAC", "ADDRESS", "MODE", "RUNS", "CATALOGUE"});
    for (const tDevice& device : devices) {
      // A device without a known MAC or address shows "-" in that column.
      table.Add({CDeviceText::HexId(device.uniqueId), device.serial,
                 device.mac ? CAddressCheck::MacText(*device.mac) : "-",
                 device.address ? CAddressCheck::AddressText(*device.address) : "-",
                 CDeviceText::ModeText(device.mode), device.firmware.value_or("-"), device.status});
    }
    std::fputs(table.Text().c_str(), stdout);
  }
  return context.Finish(document, ExitSuccess);
}
