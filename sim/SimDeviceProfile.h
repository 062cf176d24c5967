// What a simulated device is when it leaves the factory: identity, addresses, part numbers,
// flash, timings, the firmware in its flash and its fault settings. Read from the devices
// JSON file or made by the quick options.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "sim/GvcpWire.h"
#include "sim/SimDatagram.h"
#include "sim/SimFaults.h"
#include "sim/SimFlash.h"
#include "sim/SimImageInfo.h"

struct SimDeviceProfile {
  std::string name;
  std::array<uint8_t, 6> mac{0x02, 0x54, 0x51, 0x00, 0x00, 0x01};

  // Addresses in host order.
  uint32_t ip = 0xA9FE0101;  // 169.254.1.1
  uint32_t mask = 0xFFFF0000;
  uint32_t gateway = 0;
  uint32_t ipConfigMode = GvcpWire::kIpModeDhcp | GvcpWire::kIpModeLinkLocal;
  uint32_t persistentIp = 0;
  uint32_t persistentMask = 0;
  uint32_t persistentGateway = 0;

  std::string manufacturer = "Vantrel";
  std::string model;             // default: "VG-<part number> (GigE)"
  std::string manufacturerInfo;  // default: model name, "|", part text, "|", "simulated"
  std::string serial;            // default: part text, "-", five-digit serial number
  std::string userName;

  // Configuration block (tTqLoaderConfig) words the system reads.
  uint32_t configVersion = 2;
  uint32_t partClass = 2;
  uint32_t partNumber = 2152;
  uint32_t partVersion = 'A';
  uint32_t serialNumber = 42;
  uint32_t variantClass = 0;
  uint32_t variantNumber = 0;
  uint32_t variantVersion = 0;

  uint32_t heartbeatTimeoutMs = 3000;
  uint32_t tickFrequencyHigh = 0;
  uint32_t tickFrequencyLow = 0;
  // Maker registers 0x11020, 0x11024, 0x11028 and 0x12100.
  std::array<uint32_t, 4> makerWords{0x00000100, 0, 0, 0};

  // Control side as standard cameras differ from the default (fields strictRequestId,
  // maxRegistersPerRead, packetSize, packetSizeFlags):
  // - strictRequestId: a command with request id 0 is invalid and gets no answer;
  // - maxRegistersPerRead: registers one READREG_CMD (and one WRITEREG_CMD) may name;
  //   more are refused with StatusInvalidParameter; 1 is a device without concatenation, and
  //   the GVCP capability register (0x934) then lacks the concatenation bit;
  // - packetSize: the stream channel's packet size (0xD04, low 16 bits);
  // - packetSizeFlags: 16 flag bits in the upper half of 0xD04, as real cameras keep there.
  bool strictRequestId = false;
  uint32_t maxRegistersPerRead = 135;
  uint32_t packetSize = 1500;
  uint32_t packetSizeFlags = 0;

  // Boot loader.
  bool legacyLoader = false;        // announces without flag 0x10
  uint32_t bootDelayMs = 50;        // power-on to the first announcement
  uint32_t bootWindowMs = 1000;     // how long the loader waits for LoaderActionOpen
  uint32_t announceRepeatMs = 250;  // announcements repeat this often in the window (0: once)
  uint32_t firmwareStartMs = 100;   // end of the window to the firmware answering
  uint32_t restartDelayMs = 100;    // LoaderActionClose to the restart's power-on
  uint32_t eraseBaseMs = 20;        // an erase takes eraseBaseMs + blocks x eraseBlockMs
  uint32_t eraseBlockMs = 10;
  uint32_t programChunkMs = 0;  // a write chunk is acknowledged this much later
  uint32_t restoreMs = 300;     // restore-point actions run this long
  // Stricter boot loaders, as some real ones are (all off by default):
  // - loaderIdleMs: command mode drops its host when no command arrives for this long and
  //   waits for LoaderActionOpen again (0: never);
  // - eraseBusyLateMs: an erase shows busy only this long after its acknowledge (until
  //   then the state word reads as before);
  // - eraseBusyDetail: the busy word of an erase carries this detail in its upper half;
  // - repeatChunks: a chunk sent again (same request id) is carried out again instead of
  //   being taken for a retransmission.
  uint32_t loaderIdleMs = 0;
  uint32_t eraseBusyLateMs = 0;
  uint32_t eraseBusyDetail = 0;
  bool repeatChunks = false;
  SimFlash::Geometry flash;
  std::optional<bool> ucEraseNeedsZeroes;  // default: the clearUcFirst parts
  bool flashLocked = false;

  // Firmware in flash at the first power-on.
  bool imageValid = true;
  SimFirmwareVersion firmware{1, 42, 19000};
  std::vector<uint8_t> ucImage;    // default: built for `firmware`
  std::vector<uint8_t> fpgaImage;  // default: built filler

  std::string featureXml;  // default: the built-in description
  // File name the first URL gives the description ("Local:<name>;<address>;<length>").
  std::string featureXmlName = "tarnwick-sim.xml";
  // Version registers: 0xF110/0xF114/0xF118 read the running firmware's version,
  // 0xF300/0xF304/0xF308 the version of the description's layout. Without them both
  // ranges answer StatusInvalidAddress, as on old firmware.
  bool versionRegisters = true;
  SimFirmwareVersion descriptionVersion{1, 20, 0};
  SimFaultSettings faults;

  // Part text "02-2152A" of the base part.
  std::string PartText() const;
  std::string MacText() const;
  bool ClearUcFirstPart() const;
  // Fills the defaults that depend on other fields (names, serial, images).
  void Complete();

  // Parses "02:54:51:00:00:01".
  static std::optional<std::array<uint8_t, 6>> ParseMac(const std::string& text);
  // Parses a part text "02-2152A" into class, number and version.
  static bool ParsePart(const std::string& text, uint32_t& partClass, uint32_t& partNumber,
                        uint32_t& partVersion);

  // The address the quick options and scripts/camnet.sh give device `index` (0-based):
  // 169.254.(1 + index / 254).(1 + index % 254).
  static uint32_t QuickAddress(uint32_t index);
  // A quick device: a normal camera, or (recovery) one whose flash holds no valid image.
  static SimDeviceProfile Quick(uint32_t index, bool recovery);

  // Applies the fields of one JSON device object over `base`; throws std::invalid_argument.
  static SimDeviceProfile FromJson(const nlohmann::json& json, const SimDeviceProfile& base);
  // Reads a devices file: {"defaults": {...}, "devices": [{...}, ...]} or a bare array.
  static std::vector<SimDeviceProfile> LoadFile(const std::string& path);
};
