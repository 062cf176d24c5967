// Control command interpreter of the simulator.
#include "sim/SimControl.h"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>

using nlohmann::json;

namespace {

// A failure of one command: reported to the client, the simulator goes on.
struct CommandError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A missing field gives `fallback` without any range check. A present one must be an integer. The
// sign test through int64 comes before the upper bound through uint64, so -1 is caught rather than
// wrapping. Example: limit 0xFFFF rejects 70000.
uint32_t Unsigned(const json& command, const char* field, uint32_t fallback, uint32_t limit) {
  if (!command.contains(field)) return fallback;
  const json& v = command[field];
  if (!v.is_number_integer() || v.get<int64_t>() < 0 || v.get<uint64_t>() > limit)
    throw CommandError(std::string(field) + " must be an integer 0.." + std::to_string(limit));
  return v.get<uint32_t>();
}

// Reads the whole file as bytes. An empty file gives an empty vector, and only a failed open
// raises the command error.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw CommandError("cannot read " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// nlohmann's exceptions are caught before std::exception. Type errors raised inside Run, such as a
// non-string "ucImage", are therefore also reported with the "bad JSON" prefix.
std::string SimControl::Handle(const std::string& line, SimTime now,
                               std::vector<SimDatagram>& out) {
  json answer;
  try {
    const json command = json::parse(line);
    if (!command.is_object() || !command.contains("cmd") || !command["cmd"].is_string())
      throw CommandError("a command is a JSON object with a \"cmd\" text");
    answer = Run(command, now, out);
    // "ok" is set after Run returns, so Run's answers never carry it themselves.
    answer["ok"] = true;
  } catch (const json::exception& e) {
    answer = {{"ok", false}, {"error", std::string("bad JSON: ") + e.what()}};
  } catch (const std::exception& e) {
    answer = {{"ok", false}, {"error", e.what()}};
  }
  // Compact single-line output. The replace handler keeps invalid UTF-8 in an error text from
  // throwing while the answer is written.
  return answer.dump(-1, ' ', false, json::error_handler_t::replace);
}

json SimControl::Run(const json& command, SimTime now, std::vector<SimDatagram>& out) {
  const std::string cmd = command["cmd"].get<std::string>();
  // Without "device", commands that need one fail and the others take every device ("*"). A
  // selector that matches nothing fails with the set's own error text.
  auto select = [&](bool required) {
    if (!command.contains("device")) {
      if (required) throw CommandError(cmd + " needs a \"device\"");
      return devices_.Select("*", nullptr);
    }
    std::string error;
    auto found = devices_.Select(command["device"], &error);
    if (found.empty()) throw CommandError(error);
    return found;
  };
  auto names = [](const std::vector<SimDevice*>& ds) {
    json n = json::array();
    for (SimDevice* d : ds) n.push_back(d->Name());
    return n;
  };
  // Bring every device's clock up to now first, so a command sees the state it would see
  // from the network.
  for (size_t i = 0; i < devices_.Size(); ++i) devices_.At(i).Advance(now, out);

  if (cmd == "ping") return {{"devices", devices_.Size()}};
  // Only raises the flag. The answer is still returned, and stopping is left to whoever reads
  // QuitRequested().
  if (cmd == "quit") {
    quit_ = true;
    return json::object();
  }
  if (cmd == "list") {
    json list = json::array();
    for (SimDevice* d : select(false)) {
      list.push_back({{"name", d->Name()},
                      {"mac", d->Profile().MacText()},
                      {"address", SimAddressText(d->Address())},
                      {"mode", SimDevice::ModeName(d->GetMode())}});
    }
    return {{"devices", list}};
  }
  if (cmd == "state") {
    json list = json::array();
    for (SimDevice* d : select(false)) list.push_back(d->State());
    return {{"devices", list}};
  }
  if (cmd == "power-cycle") {
    // offMs defaults to 500 and may reach one hour. It is checked before the devices are selected,
    // so a bad value is reported first.
    const uint32_t offMs = Unsigned(command, "offMs", 500, 3600000);
    auto ds = select(true);
    for (SimDevice* d : ds) d->PowerCycle(now, offMs);
    return {{"devices", names(ds)}};
  }
  // Five actions share one branch. Each selected device gets exactly the one action its name
  // matches.
  if (cmd == "power-off" || cmd == "power-on" || cmd == "unplug" || cmd == "plug" ||
      cmd == "wipe") {
    auto ds = select(true);
    for (SimDevice* d : ds) {
      if (cmd == "power-off") d->PowerOff(now);
      if (cmd == "power-on") d->PowerOn(now);
      if (cmd == "unplug") d->Unplug();
      if (cmd == "plug") d->Plug();
      if (cmd == "wipe") d->WipeFlash();
    }
    return {{"devices", names(ds)}};
  }
  if (cmd == "faults") {
    // The settings to merge are the command minus "cmd", "device" and "clear". With clear, they
    // are merged onto default settings instead of the device's current ones. A merge that fails
    // stops the loop, and devices already handled keep their new settings.
    json settings = command;
    settings.erase("cmd");
    settings.erase("device");
    const bool clear = settings.value("clear", false);
    settings.erase("clear");
    auto ds = select(true);
    for (SimDevice* d : ds) {
      try {
        const SimFaultSettings base = clear ? SimFaultSettings{} : d->Faults().Settings();
        d->ConfigureFaults(SimFaultSettings::Merge(base, settings));
      } catch (const std::invalid_argument& e) {
        throw CommandError(e.what());
      }
    }
    json result = {{"devices", names(ds)}};
    // The resulting settings are echoed only when exactly one device was chosen.
    if (ds.size() == 1) result["faults"] = ds[0]->Faults().Settings().ToJson();
    return result;
  }
  if (cmd == "event") {
    const uint32_t eventId = Unsigned(command, "eventId", 0x9000, 0xFFFF);
    const uint32_t count = Unsigned(command, "count", 1, SimDevice::kMaxEventsPerCommand);
    // Unsigned accepts 0, so the lower bound of 1 is enforced here.
    if (count == 0)
      throw CommandError("count must be an integer 1.." +
                         std::to_string(SimDevice::kMaxEventsPerCommand));
    auto ds = select(true);
    for (SimDevice* d : ds) {
      std::string why;
      // The first device that cannot send aborts the command. Datagrams from earlier devices stay
      // in `out`.
      if (!d->SendEvent(uint16_t(eventId), now, out, &why, count))
        throw CommandError(d->Name() + ": " + why);
    }
    return {{"devices", names(ds)}};
  }
  if (cmd == "firmware") {
    auto ds = select(true);
    const std::string versionText = command.value("version", std::string("1.42.19000"));
    const auto version = SimFirmwareVersion::Parse(versionText);
    if (!version) throw CommandError("version must read like 1.42.19000");
    for (SimDevice* d : ds) {
      const SimDeviceProfile& profile = d->Profile();
      // The seed is the MAC's last three bytes, so devices with different tails get different
      // built images. Example: a MAC ending 00:01:02 gives seed 0x000102.
      const uint32_t seed =
          uint32_t(profile.mac[3]) << 16 | uint32_t(profile.mac[4]) << 8 | profile.mac[5];
      // A given file path replaces the built image. The built ones are asked for 4000 and 6000
      // bytes.
      const auto uc = command.contains("ucImage")
                          ? ReadFile(command["ucImage"].get<std::string>())
                          : SimImageInfo::BuildUcImage(*version, 4000, seed);
      const auto fpga = command.contains("fpgaImage")
                            ? ReadFile(command["fpgaImage"].get<std::string>())
                            : SimImageInfo::BuildFpgaImage(6000, seed);
      try {
        d->InstallFirmware(uc, fpga);
      } catch (const std::invalid_argument& e) {
        throw CommandError(d->Name() + ": " + e.what());
      }
    }
    return {{"devices", names(ds)}};
  }
  if (cmd == "log") {
    // "on" defaults to true, so {"cmd":"log"} without "file" fails. "on":false closes the log and
    // needs no file.
    const bool on = command.value("on", true);
    if (!on) {
      log_.Close();
      return {{"logging", false}};
    }
    if (!command.contains("file") || !command["file"].is_string())
      throw CommandError("log needs a \"file\"");
    std::string error;
    if (!log_.Open(command["file"].get<std::string>(), &error)) throw CommandError(error);
    return {{"logging", true}, {"file", log_.Path()}};
  }
  throw CommandError("unknown command: " + cmd);
}
