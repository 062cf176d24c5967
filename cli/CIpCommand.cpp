// IP settings. Every address is checked here first, so that a refusal is a
// sentence about the value typed and not the library's bare refusal.
#include "cli/CIpCommand.h"

#include <cstdio>

#include "cli/CDeviceChoice.h"
#include "cli/CDeviceText.h"
#include "update/CResultText.h"

namespace {

tJson AddressJson(uint32_t address) {
  return CAddressCheck::AddressText(address);
}

// Each bit is tested on its own, so a value with several bits gives several names in a fixed
// order, and 0 gives an empty list.
std::vector<std::string> ModeNames(uint32_t bits) {
  std::vector<std::string> names;
  if (bits & TQ_IP_PERSISTENT) names.push_back("persistent");
  if (bits & TQ_IP_DHCP) names.push_back("dhcp");
  if (bits & TQ_IP_LINK_LOCAL) names.push_back("link-local");
  return names;
}

// Names are joined with ", ", for example "persistent, dhcp"; an empty list prints as "none".
std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
  return text.empty() ? "none" : text;
}

// A gateway of 0 is written as null rather than as the address 0.0.0.0.
tJson SettingJson(uint32_t address, uint32_t mask, uint32_t gateway) {
  return {{"address", AddressJson(address)},
          {"subnetMask", AddressJson(mask)},
          {"gateway", gateway == 0 ? tJson(nullptr) : AddressJson(gateway)}};
}

// Both the address in use and the stored persistent setting are reported, because they can differ,
// for example under DHCP.
tJson IpJson(const tTqIpConfig& ip) {
  return {
      {"configMode", ModeNames(ip.configMode)},
      {"supportedModes", ModeNames(ip.supportedModes)},
      {"current", SettingJson(ip.currentAddress, ip.currentSubnet, ip.currentGateway)},
      {"persistent", SettingJson(ip.persistentAddress, ip.persistentSubnet, ip.persistentGateway)}};
}

// This is the text form of SettingJson, with a gateway of 0 printed as "none".
std::string SettingText(uint32_t address, uint32_t mask, uint32_t gateway) {
  return CAddressCheck::AddressText(address) + " / " + CAddressCheck::AddressText(mask) +
         ", gateway " + (gateway == 0 ? std::string("none") : CAddressCheck::AddressText(gateway));
}

void PrintIp(const std::string& label, const tTqIpConfig& ip) {
  std::printf("IP settings of %s:\n", label.c_str());
  std::printf("  %-12s %s (supported: %s)\n", "Mode:", Joined(ModeNames(ip.configMode)).c_str(),
              Joined(ModeNames(ip.supportedModes)).c_str());
  std::printf("  %-12s %s\n", "Current:",
              SettingText(ip.currentAddress, ip.currentSubnet, ip.currentGateway).c_str());
  std::printf("  %-12s %s\n", "Persistent:",
              SettingText(ip.persistentAddress, ip.persistentSubnet, ip.persistentGateway).c_str());
}

// The common start of ip get and ip set: catalogue, library, the device,
// which must run its firmware.
int FindRunningCamera(CCliContext& context, tJson& document, tDevice& device, std::string& error) {
  // A failure to prepare the context is a usage error; a failure to start the library is a device
  // failure.
  if (!context.Prepare(error)) return ExitUsage;
  if (!context.StartLibrary(error)) return ExitDeviceFailed;
  CDeviceDirectory directory(context.Library(), context.Catalogue(), context.Log());
  if (const int code =
          CDeviceChoice::FindOne(context, directory, context.Options().device, device, error);
      code != ExitSuccess)
    return code;
  // The device entry goes into the document before the boot loader check, so the refusal still
  // names the device.
  document["device"] = CDeviceText::Json(device);
  if (device.mode == tDevice::tMode::BootLoader) {
    error = CDeviceText::Label(device) +
            " is in its boot loader: its IP settings can be read and changed only while its "
            "firmware runs. Load firmware first ('tarnwick-cli update').";
    return ExitDeviceFailed;
  }
  return ExitSuccess;
}

}  // namespace

// Reads the record once and reports it; any read failure ends with ExitDeviceFailed and leaves
// "ip" out of the document.
int CIpCommand::RunGet(CCliContext& context) {
  tJson document{{"command", "ip get"}};
  std::string error;
  tDevice device;
  if (const int code = FindRunningCamera(context, document, device, error); code != ExitSuccess)
    return context.Finish(document, code, error);
  tTqIpConfig ip{};
  const tTqResult result = TqCameraIpSettingsGet(device.uniqueId, &ip);
  if (result != TqOk) {
    return context.Finish(document, ExitDeviceFailed,
                          "Could not read the IP settings of " + CDeviceText::Label(device) + ": " +
                              ResultWords(result) +
                              ". Try again; 'tarnwick-cli doctor' "
                              "checks the network.");
  }
  document["ip"] = IpJson(ip);
  if (!context.Json()) PrintIp(CDeviceText::Label(device), ip);
  return context.Finish(document, ExitSuccess);
}

int CIpCommand::RunSet(CCliContext& context) {
  const tCliOptions& o = context.Options();
  tJson document{{"command", "ip set"}};
  std::string error;
  CDeviceSelector selector;
  if (!CDeviceSelector::Parse(o.device, selector, error))
    return context.Finish(document, ExitUsage, error);
  uint32_t address = 0, mask = 0, gateway = 0;
  // Address, mask and gateway are checked together before any device work. The ParseAddress
  // results can be ignored because SettingProblem has already accepted the same texts. The gateway
  // stays 0 when none is given.
  if (!o.address.empty()) {
    if (const std::string problem =
            CAddressCheck::SettingProblem(o.address, o.mask, o.gateway, true);
        !problem.empty())
      return context.Finish(document, ExitUsage, problem);
    CAddressCheck::ParseAddress(o.address, address);
    CAddressCheck::ParseAddress(o.mask, mask);
    if (!o.gateway.empty()) CAddressCheck::ParseAddress(o.gateway, gateway);
  }
  // Precedence is address, then --dhcp, then link-local. An address given together with --dhcp
  // therefore selects persistent addressing, and no options at all select link-local.
  const uint32_t mode = !o.address.empty() ? TQ_IP_PERSISTENT
                        : o.dhcp           ? TQ_IP_DHCP
                                           : TQ_IP_LINK_LOCAL;
  // The request is recorded before the device is looked for, so even a failed run's document shows
  // what was asked.
  document["requested"] = {{"configMode", ModeNames(mode)}};
  if (mode == TQ_IP_PERSISTENT)
    document["requested"]["persistent"] = SettingJson(address, mask, gateway);

  tDevice device;
  if (const int code = FindRunningCamera(context, document, device, error); code != ExitSuccess)
    return context.Finish(document, code, error);
  const std::string label = CDeviceText::Label(device);

  // The change writes the whole record: what is not changed is sent back as
  // the camera reported it.
  tTqIpConfig ip{};
  // The record is read first: a failure here stops before any change is sent.
  tTqResult result = TqCameraIpSettingsGet(device.uniqueId, &ip);
  if (result != TqOk) {
    return context.Finish(document, ExitDeviceFailed,
                          "Could not read the IP settings of " + label + " before changing them: " +
                              ResultWords(result) + ". Nothing was changed.");
  }
  // The mode is a single bit tested against the supported mask. For example, a camera supporting
  // only persistent and dhcp refuses a link-local request, and nothing is sent.
  if ((ip.supportedModes & mode) == 0) {
    return context.Finish(document, ExitDeviceFailed,
                          label + " does not support " + Joined(ModeNames(mode)) +
                              " addressing (it supports " + Joined(ModeNames(ip.supportedModes)) +
                              "). Nothing was changed.");
  }
  // For DHCP and link-local, only the mode changes; the persistent fields go back exactly as read.
  ip.configMode = mode;
  if (mode == TQ_IP_PERSISTENT) {
    ip.persistentAddress = address;
    ip.persistentSubnet = mask;
    ip.persistentGateway = gateway;
  }
  result = TqCameraIpSettingsChange(device.uniqueId, &ip);
  if (result != TqOk) {
    std::string why = ResultWords(result);
    // TqErrArgument is reworded to say the library refused the address; every other result keeps
    // its generic words.
    if (result == TqErrArgument)
      why = "the camera library refused the address (it takes only host addresses)";
    return context.Finish(document, ExitDeviceFailed,
                          "Could not change the IP settings of " + label + ": " + why + ".");
  }
  tTqIpConfig after{};
  // A failed read-back does not undo success: the change was accepted, so "ip" becomes null and
  // the printout is skipped.
  if (TqCameraIpSettingsGet(device.uniqueId, &after) == TqOk)
    document["ip"] = IpJson(after);
  else
    document["ip"] = nullptr;
  if (!context.Json()) {
    std::printf("Changed the IP settings of %s.\n", label.c_str());
    if (!document["ip"].is_null()) PrintIp(label, after);
  }
  return context.Finish(document, ExitSuccess);
}

// Unlike ip set, this needs no device lookup before sending: the address is sent by MAC, and the
// device is looked for only afterwards to confirm.
int CIpCommand::RunForceIp(CCliContext& context) {
  const tCliOptions& o = context.Options();
  tJson document{{"command", "force-ip"}};
  tMac mac{};
  // The MAC is checked first, then the address setting, both before the context or library start,
  // so typing errors are usage errors.
  if (!CAddressCheck::ParseMac(o.mac, mac)) {
    return context.Finish(document, ExitUsage,
                          "'" + o.mac +
                              "' is not a MAC: write six two-digit hex bytes, like "
                              "02:54:51:00:00:01 ('tarnwick-cli list' shows them).");
  }
  if (const std::string problem =
          CAddressCheck::SettingProblem(o.address, o.mask, o.gateway, false);
      !problem.empty())
    return context.Finish(document, ExitUsage, problem);
  uint32_t address = 0, mask = 0, gateway = 0;
  CAddressCheck::ParseAddress(o.address, address);
  CAddressCheck::ParseAddress(o.mask, mask);
  if (!o.gateway.empty()) CAddressCheck::ParseAddress(o.gateway, gateway);
  const std::string macText = CAddressCheck::MacText(mac);
  document["mac"] = macText;
  document["requested"] = SettingJson(address, mask, gateway);

  std::string error;
  if (!context.Prepare(error)) return context.Finish(document, ExitUsage, error);
  if (!context.StartLibrary(error)) return context.Finish(document, ExitDeviceFailed, error);
  // The formatted MAC text is sent, not the option as typed, so every accepted spelling reaches
  // the library in one form.
  const tTqResult result = TqCameraForceIP(macText.c_str(), address, mask, gateway);
  if (result != TqOk) {
    return context.Finish(document, ExitDeviceFailed,
                          "Could not send the address to " + macText + ": " + ResultWords(result) +
                              ". 'tarnwick-cli doctor' checks this computer's adapters.");
  }

  // The command is broadcast and not acknowledged: look for the device to
  // tell whether it took the address.
  CDeviceDirectory directory(context.Library(), context.Catalogue(), context.Log());
  CDeviceSelector selector;
  // The selector is parsed from the formatted MAC, so its result is not checked here.
  CDeviceSelector::Parse(macText, selector, error);
  std::optional<tDevice> confirmed;
  // A matching device counts only when it reports the requested address as its current one. The
  // first such device is stored in confirmed, and returning true ends the wait early.
  auto took = [&] {
    for (const tDevice& device : directory.Matching(selector)) {
      tTqIpConfig ip{};
      if (TqCameraIpSettingsGet(device.uniqueId, &ip) == TqOk && ip.currentAddress == address) {
        confirmed = device;
        return true;
      }
    }
    return false;
  };
  // A false return from Wait is treated as an interrupt; a wait that simply runs out returns true
  // with confirmed left empty.
  if (!directory.Wait(o.waitSeconds, context.Interrupt(), took))
    return context.Finish(document, ExitDeviceFailed, "Interrupted after sending the address.");
  document["confirmed"] = confirmed.has_value();
  document["device"] = confirmed ? CDeviceText::Json(*confirmed) : tJson(nullptr);
  const std::string setting = SettingText(address, mask, gateway);
  if (!confirmed) {
    // The exit code tells the two cases apart: a device with the MAC that answers but shows
    // another address gives ExitDeviceFailed, and no answer at all gives ExitNoDevice.
    const bool seen = !directory.Matching(selector).empty();
    return context.Finish(
        document, seen ? ExitDeviceFailed : ExitNoDevice,
        seen ? "The device with MAC " + macText + " was found but does not report " + o.address +
                   ": it may refuse forced addresses while another program controls it."
             : "Sent " + setting + " to MAC " + macText +
                   ", but no device with that MAC answered. Check the MAC ('tarnwick-cli list' "
                   "shows it) and that the device runs its firmware.");
  }
  // The message says the address lasts only until the next restart, and points to ip set for an
  // address that lasts.
  if (!context.Json())
    std::printf("%s took %s until its next restart; 'tarnwick-cli ip set' makes an address last.\n",
                CDeviceText::Label(*confirmed).c_str(), setting.c_str());
  return context.Finish(document, ExitSuccess);
}
