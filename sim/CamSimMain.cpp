// tarnwick-camsim: simulated GigE Vision cameras and their boot loaders on a real network
// interface, for the integration tests and the demo.
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>

#include "sim/SimControl.h"
#include "sim/SimDeviceSet.h"
#include "sim/SimPacketLog.h"
#include "sim/SimServer.h"

// Builds the simulated devices from the options, opens the optional packet log and the server,
// powers every device on and then hands control to the server loop. Bad device settings or an
// unopenable log exit with 2, a server that cannot open exits with 1, and otherwise the exit code
// is whatever server.Run() returns.
int main(int argc, char** argv) {
  CLI::App app{"Simulated GigE Vision cameras and boot loaders (see sim/README.md)"};
  std::string devicesFile;
  uint32_t cameras = 0;
  uint32_t recovery = 0;
  bool legacy = false;
  std::string part = "02-2152A";
  std::string firmware = "1.42.19000";
  uint32_t bootWindowMs = 1000;
  uint32_t eraseBlockMs = 10;
  uint32_t programChunkMs = 0;
  uint32_t heartbeatMs = 3000;
  std::string controlPath;
  std::string packetLog;
  uint16_t port = 3956;
  bool skipBoot = false;
  bool verbose = false;

  app.add_option("--devices", devicesFile, "JSON file describing the devices")
      ->check(CLI::ExistingFile);
  // CLI11 rejects counts above 64516 while parsing. Cameras and recovery devices are checked
  // separately, so together they can reach twice that.
  app.add_option("--cameras", cameras, "Number of quick cameras with a valid firmware")
      ->check(CLI::Range(0u, 64516u));
  app.add_option("--recovery", recovery,
                 "Number of quick devices whose flash holds no valid firmware (they only "
                 "answer in their boot window)")
      ->check(CLI::Range(0u, 64516u));
  app.add_flag("--legacy-loader", legacy,
               "Quick devices announce their boot loader without flag 0x10");
  app.add_option("--part", part, "Base part of quick devices, e.g. 02-2152A")
      ->capture_default_str();
  app.add_option("--firmware", firmware, "Firmware version in quick devices' flash")
      ->capture_default_str();
  app.add_option("--boot-window", bootWindowMs, "Boot window of quick devices in ms")
      ->capture_default_str();
  app.add_option("--erase-block-ms", eraseBlockMs, "Erase time per flash block in ms")
      ->capture_default_str();
  app.add_option("--program-chunk-ms", programChunkMs,
                 "Time quick devices take to program one written chunk, in ms")
      ->capture_default_str();
  app.add_option("--heartbeat-ms", heartbeatMs, "Default heartbeat time-out in ms")
      ->capture_default_str();
  app.add_option("--control", controlPath, "Unix socket path for control commands");
  app.add_option("--packet-log", packetLog, "Write a JSON line per datagram to this file");
  app.add_option("--port", port, "UDP port to serve")->capture_default_str();
  app.add_flag("--skip-boot", skipBoot,
               "Start with the boot window already over (no announcements at start-up)");
  app.add_flag("-v,--verbose", verbose, "Report start, stop and send failures on stderr");
  // On a parse error or --help, CLI11_PARSE returns from main with CLI11's exit code, before any
  // device exists.
  CLI11_PARSE(app, argc, argv);

  SimDeviceSet devices;
  try {
    std::vector<SimDeviceProfile> profiles;
    if (!devicesFile.empty()) profiles = SimDeviceProfile::LoadFile(devicesFile);
    // With no file and no counts, one quick camera is made. A file that lists no devices, given
    // without counts, leaves the set empty.
    if (devicesFile.empty() && cameras == 0 && recovery == 0) cameras = 1;
    SimDeviceProfile quickBase;
    // The part text is parsed once into a scratch profile, and its three fields are copied into
    // every quick device below. A bad text throws and ends in the exit-2 path.
    if (!SimDeviceProfile::ParsePart(part, quickBase.partClass, quickBase.partNumber,
                                     quickBase.partVersion)) {
      throw std::invalid_argument("--part must read like 02-2152A");
    }
    auto version = SimFirmwareVersion::Parse(firmware);
    if (!version) throw std::invalid_argument("--firmware must read like 1.42.19000");
    // Quick devices continue the numbering (and addresses) after the file's devices.
    const uint32_t first = uint32_t(profiles.size());
    // The first `cameras` quick devices get false as Quick's second argument and the remaining
    // `recovery` devices get true. Example: a file with 3 devices, --cameras 2 --recovery 1 gives
    // numbers 3 and 4 as cameras and 5 as the recovery device.
    for (uint32_t i = 0; i < cameras + recovery; ++i) {
      SimDeviceProfile s = SimDeviceProfile::Quick(first + i, i >= cameras);
      s.partClass = quickBase.partClass;
      s.partNumber = quickBase.partNumber;
      s.partVersion = quickBase.partVersion;
      s.firmware = *version;
      s.legacyLoader = legacy;
      s.bootWindowMs = bootWindowMs;
      s.eraseBlockMs = eraseBlockMs;
      s.programChunkMs = programChunkMs;
      s.heartbeatTimeoutMs = heartbeatMs;
      profiles.push_back(std::move(s));
    }
    // Each profile is moved into its SimDevice and the set takes ownership. The profiles vector is
    // left holding moved-from entries.
    for (SimDeviceProfile& s : profiles) devices.Add(std::make_unique<SimDevice>(std::move(s)));
  } catch (const std::exception& e) {
    std::cerr << "tarnwick-camsim: " << e.what() << "\n";
    return 2;
  }

  SimPacketLog log;
  if (!packetLog.empty()) {
    std::string error;
    if (!log.Open(packetLog, &error)) {
      std::cerr << "tarnwick-camsim: " << error << "\n";
      return 2;
    }
  }
  // Control and server keep references to `devices` and `log`, which stay alive in main until
  // server.Run() returns.
  SimControl control(devices, log);
  SimServer server(devices, control, SimServer::Options{port, controlPath, verbose});
  std::string error;
  if (!server.Open(&error)) {
    std::cerr << "tarnwick-camsim: " << error << "\n";
    return 1;
  }
  // One time point is read for all devices, so they all start their boot window or running state
  // at the same instant.
  const SimTime now = SimClock::now();
  for (size_t i = 0; i < devices.Size(); ++i) {
    SimDevice& d = devices.At(i);
    // Every device gets the log pointer, even when the log was never opened.
    d.SetPacketLog(&log);
    if (skipBoot) {
      d.StartRunning(now);
    } else {
      d.PowerOn(now);
    }
  }
  return server.Run();
}
