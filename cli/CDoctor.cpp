// The doctor's checks, in the order a person would look: the computer's
// side first (nothing on the network is needed for it), then discovery
// through the camera library.
#include "cli/CDoctor.h"

#include <cstdio>
#include <cstring>

#include "cli/CAdapterList.h"
#include "cli/CDeviceDirectory.h"
#include "cli/CDeviceText.h"
#include "cli/CFirewallCheck.h"
#include "cli/CTextTable.h"
#include "cli/CUdpPortCheck.h"

namespace {

using tCheck = CDoctor::tCheck;
using tResult = CDoctor::tResult;

std::string Cidr(uint32_t address, uint32_t mask) {
  return CAddressCheck::AddressText(address) + "/" +
         std::to_string(CAddressCheck::PrefixLength(mask));
}

// The separator goes only between parts, and an empty vector gives "".
std::string Joined(const std::vector<std::string>& parts, const char* separator = ", ") {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : separator) + part;
  return text;
}

tCheck NewCheck(const char* name, const char* title) {
  tCheck check;
  check.name = name;
  check.title = title;
  return check;
}

// Only adapters that are up are listed. Down adapters neither count as usable nor cause a problem
// by themselves.
tCheck AdaptersCheck(const std::vector<tAdapter>& adapters) {
  tCheck check = NewCheck("adapters", "Network adapters");
  std::vector<std::string> usable;
  for (const tAdapter& adapter : adapters)
    if (adapter.up) usable.push_back(adapter.name + " " + Cidr(adapter.address, adapter.mask));
  if (usable.empty()) {
    check.result = tResult::Problem;
    check.text = "no network adapter with an IPv4 address is up.";
    check.remedy =
        "Connect the adapter of the camera network, switch it on and give it an IPv4 address "
        "(for example 169.254.0.1/16, or let DHCP give one).";
  } else {
    check.text = std::to_string(usable.size()) + " usable: " + Joined(usable) + ".";
  }
  return check;
}

// An rp_filter of 1 is strict, and a negative value means it could not be read. Strict findings
// outrank unread ones, and down adapters are ignored. For strict eth1, the remedy reads "sysctl -w
// net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.eth1.rp_filter=0".
tCheck RpFilterCheck(const std::vector<tAdapter>& adapters) {
  tCheck check = NewCheck("rpFilter", "Reverse-path filtering");
  std::vector<std::string> strict;
  std::vector<std::string> unknown;
  for (const tAdapter& adapter : adapters) {
    if (!adapter.up) continue;
    if (adapter.rpFilter == 1) strict.push_back(adapter.name);
    if (adapter.rpFilter < 0) unknown.push_back(adapter.name);
  }
  if (!strict.empty()) {
    check.result = tResult::Problem;
    check.text = "strict (rp_filter 1) on " + Joined(strict) +
                 ": answers from cameras whose address is outside the adapter's subnet are "
                 "dropped before any program sees them.";
    std::string settings = "net.ipv4.conf.all.rp_filter=0";
    for (const std::string& name : strict) settings += " net.ipv4.conf." + name + ".rp_filter=0";
    check.remedy = "Switch it off for the camera adapters (as root: sysctl -w " + settings +
                   "), or give the cameras addresses in the adapter's subnet.";
  } else if (!unknown.empty()) {
    check.result = tResult::Unknown;
    check.text = "the setting of " + Joined(unknown) + " could not be read.";
  } else {
    check.text = "not strict on any usable adapter.";
  }
  return check;
}

tCheck FirewallCheck() {
  tCheck check = NewCheck("firewall", "Firewall");
  const CFirewallCheck::tReport report = CFirewallCheck::Run();
  // Any finding is a problem. With no findings and nothing read, the result is unknown. Otherwise
  // the text names both what was read and what was not.
  if (!report.findings.empty()) {
    check.result = tResult::Problem;
    check.text = "rules that may drop the cameras' answers (UDP from port 3956): " +
                 Joined(report.findings, "; ") + ".";
    check.remedy =
        "Accept UDP from port 3956 on the camera adapter, for example (as root) 'nft insert "
        "rule inet filter input udp sport 3956 accept' or 'iptables -I INPUT -p udp --sport "
        "3956 -j ACCEPT'. Answers to discovery broadcasts are not seen as replies by connection "
        "tracking, so 'established' rules do not let them in.";
  } else if (report.read.empty()) {
    check.result = tResult::Unknown;
    check.text = "the rules could not be read (" + Joined(report.unread, "; ") + ").";
    check.remedy = "Run 'tarnwick-cli doctor' as root to read them, or look at them yourself.";
  } else {
    check.text = "nothing found that drops UDP from port 3956 (read with " + Joined(report.read) +
                 (report.unread.empty() ? "" : "; " + Joined(report.unread, "; ")) + ").";
  }
  return check;
}

tCheck RecoveryPortCheck() {
  tCheck check = NewCheck("recoveryPort", "Recovery-mode port");
  const uint16_t port = CUdpPortCheck::controlPort;
  // The bind attempt and the holder lookup both run, so the holders are named whether or not the
  // bind failed.
  const int error = CUdpPortCheck::TryBind(port);
  const std::vector<CUdpPortCheck::tHolder> holders = CUdpPortCheck::Holders(port);
  if (error != 0) {
    check.result = tResult::Problem;
    // The bind error number is turned into text by strerror. The sentence changes depending on
    // whether any holder was found.
    check.text =
        "UDP port 3956 cannot be opened (" + std::string(std::strerror(error)) + ")" +
        (holders.empty() ? std::string(".")
                         : "; it is held by " + CUdpPortCheck::HoldersText(holders) + ".") +
        " Recovery mode cannot catch devices in their boot loader.";
    check.remedy = holders.empty()
                       ? "Find the program that holds UDP port 3956 (ss -ulpn 'sport = 3956') and "
                         "stop it while you use --recovery."
                       : "Stop " + CUdpPortCheck::HoldersText(holders) +
                             " (another camera program?) while you use --recovery.";
  } else {
    check.text = "UDP port 3956 can be opened for recovery mode" +
                 (holders.empty() ? std::string(".")
                                  : " (shared with " + CUdpPortCheck::HoldersText(holders) + ").");
  }
  return check;
}

tCheck DiscoveryCheck(const std::vector<tDevice>& devices, double seconds) {
  tCheck check = NewCheck("discovery", "Discovery");
  char wait[32];
  std::snprintf(wait, sizeof wait, "%g", seconds);
  // With no devices, the check is a problem and returns at once, so no device list is built.
  if (devices.empty()) {
    check.result = tResult::Problem;
    check.text = std::string("no device answered within ") + wait + " s.";
    check.remedy =
        "Check that the cameras have power and are cabled to one of the adapters above, and the "
        "firewall and filtering findings. A device whose firmware does not start answers only in "
        "recovery mode: 'tarnwick-cli update --recovery --dry-run --all', then switch it off and "
        "on.";
    return check;
  }
  std::vector<std::string> labels;
  for (const tDevice& device : devices)
    labels.push_back(CDeviceText::Label(device) + ": " + CDeviceText::ModeText(device.mode));
  check.text = std::to_string(devices.size()) + (devices.size() == 1 ? " device" : " devices") +
               " answered: " + Joined(labels, "; ") + ".";
  return check;
}

tCheck SubnetCheck(const std::vector<tDevice>& devices, const std::vector<tAdapter>& adapters) {
  tCheck check = NewCheck("subnets", "Device subnets");
  std::vector<std::string> outside;
  std::vector<std::string> remedies;
  bool unknownMac = false;
  for (const tDevice& device : devices) {
    if (!device.address) continue;
    const tAdapter* adapter = CAdapterList::ByIndex(adapters, device.interfaceIndex);
    if (adapter == nullptr) continue;
    if (CAddressCheck::SameSubnet(*device.address, adapter->address, adapter->mask)) continue;
    outside.push_back(CDeviceText::Label(device) + " at " +
                      CAddressCheck::AddressText(*device.address) + " is reached through " +
                      adapter->name + " (" + Cidr(adapter->address, adapter->mask) +
                      "), whose subnet does not contain it");
    // The unique id is the MAC's low three bytes; the first three are on the
    // camera's label when the library could not read them.
    std::string mac;
    if (device.mac) {
      mac = CAddressCheck::MacText(*device.mac);
    } else {
      // Only the id's three bytes are known here. MacText of {0,0,0,0x12,0x34,0x56} is
      // "00:00:00:12:34:56", and substr(8) keeps ":12:34:56", which gives "XX:XX:XX:12:34:56".
      mac = "XX:XX:XX" +
            CAddressCheck::MacText(tMac{0, 0, 0, uint8_t(device.uniqueId >> 16),
                                        uint8_t(device.uniqueId >> 8), uint8_t(device.uniqueId)})
                .substr(8);
      unknownMac = true;
    }
    remedies.push_back("tarnwick-cli force-ip " + mac + " <free address in " +
                       Cidr(adapter->address & adapter->mask, adapter->mask) + "> " +
                       CAddressCheck::AddressText(adapter->mask));
  }
  if (outside.empty()) {
    check.text = "every device with a known address is in its adapter's subnet.";
    return check;
  }
  check.result = tResult::Problem;
  check.text = Joined(outside, "; ") + ".";
  check.remedy = "Give each an address in its adapter's subnet: " + Joined(remedies, "; ") +
                 " (until its next restart; then 'tarnwick-cli ip set' for a lasting address)." +
                 (unknownMac ? " XX:XX:XX stands for the first three bytes of the MAC on the "
                               "camera's label."
                             : "");
  return check;
}

// rpFilter is null when it could not be read (negative), and mac is null when the adapter has
// none.
tJson AdapterJson(const tAdapter& adapter) {
  return {{"name", adapter.name},
          {"mac", adapter.mac ? tJson(CAddressCheck::MacText(*adapter.mac)) : tJson(nullptr)},
          {"address", CAddressCheck::AddressText(adapter.address)},
          {"subnetMask", CAddressCheck::AddressText(adapter.mask)},
          {"up", adapter.up},
          {"rpFilter", adapter.rpFilter < 0 ? tJson(nullptr) : tJson(adapter.rpFilter)}};
}

}  // namespace

std::string CDoctor::ResultKey(tResult result) {
  switch (result) {
    case tResult::Ok:
      return "ok";
    case tResult::Problem:
      return "problem";
    case tResult::Unknown:
      return "unknown";
  }
  return "";
}

std::string CDoctor::CheckText(const tCheck& check) {
  // Each tag is nine characters wide, so titles line up. The remedy's ten-space indent puts it
  // under the title.
  const char* tag = check.result == tResult::Ok        ? "[  OK   ]"
                    : check.result == tResult::Problem ? "[PROBLEM]"
                                                       : "[UNKNOWN]";
  std::string text = std::string(tag) + " " + check.title + ": " + check.text + "\n";
  if (!check.remedy.empty()) text += "          Remedy: " + check.remedy + "\n";
  return text;
}

// Computer-side checks run first and need no library. Discovery and subnet checks follow only when
// the library starts. The exit code is ExitDeviceFailed when any check is a problem; unknown
// results do not change it.
int CDoctor::Run(CCliContext& context) {
  tJson document{{"command", "doctor"}};
  std::string error;
  if (!context.Prepare(error)) return context.Finish(document, ExitUsage, error);

  const std::vector<tAdapter> adapters = CAdapterList::Read();
  std::vector<tCheck> checks;
  checks.push_back(AdaptersCheck(adapters));
  checks.push_back(RpFilterCheck(adapters));
  checks.push_back(FirewallCheck());
  // Before the library starts: its own sockets must not be taken for a holder.
  checks.push_back(RecoveryPortCheck());

  std::vector<tDevice> devices;
  // When the library cannot start, its error becomes the discovery check. No subnet check runs,
  // and the device list stays empty.
  if (!context.StartLibrary(error)) {
    tCheck check = NewCheck("discovery", "Discovery");
    check.result = tResult::Problem;
    check.text = error;
    check.remedy = "Fix the adapters first; then run 'tarnwick-cli doctor' again.";
    checks.push_back(check);
  } else {
    CDeviceDirectory directory(context.Library(), context.Catalogue(), context.Log());
    // With a null `done`, the wait runs its full time plus any settle time. An interrupt stops the
    // command without reporting the checks.
    if (!directory.Wait(context.Options().waitSeconds, context.Interrupt(), nullptr))
      return context.Finish(document, ExitDeviceFailed, "Interrupted during the discovery check.");
    devices = directory.Present();
    checks.push_back(DiscoveryCheck(devices, context.Options().waitSeconds));
    checks.push_back(SubnetCheck(devices, adapters));
  }

  document["adapters"] = tJson::array();
  for (const tAdapter& adapter : adapters) document["adapters"].push_back(AdapterJson(adapter));
  document["checks"] = tJson::array();
  bool problem = false;
  for (const tCheck& check : checks) {
    // Only Problem results mark failure; Unknown results leave the exit code at success.
    problem = problem || check.result == tResult::Problem;
    document["checks"].push_back(
        {{"name", check.name},
         {"result", ResultKey(check.result)},
         {"text", check.text},
         {"remedy", check.remedy.empty() ? tJson(nullptr) : tJson(check.remedy)}});
  }
  document["devices"] = tJson::array();
  for (const tDevice& device : devices) document["devices"].push_back(CDeviceText::Json(device));

  // The JSON document is built in both modes and passed to Finish. The table and check lines are
  // printed only in text mode.
  if (!context.Json()) {
    // The adapter table is left out when no adapters were read; the check lines are printed
    // anyway.
    if (!adapters.empty()) {
      CTextTable table({"ADAPTER", "MAC", "ADDRESS", "STATE", "RP_FILTER"});
      for (const tAdapter& adapter : adapters)
        table.Add({adapter.name, adapter.mac ? CAddressCheck::MacText(*adapter.mac) : "-",
                   Cidr(adapter.address, adapter.mask), adapter.up ? "up" : "down",
                   adapter.rpFilter < 0 ? "?" : std::to_string(adapter.rpFilter)});
      std::fputs(table.Text().c_str(), stdout);
      std::fputs("\n", stdout);
    }
    for (const tCheck& check : checks) std::fputs(CheckText(check).c_str(), stdout);
  }
  return context.Finish(document, problem ? ExitDeviceFailed : ExitSuccess);
}
