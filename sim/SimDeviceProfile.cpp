// Device descriptions of the simulator: defaults, quick devices and the JSON devices file.
#include "sim/SimDeviceProfile.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

namespace {

using nlohmann::json;

// Reads the whole file as raw bytes and throws invalid_argument when it cannot be opened; an empty
// file gives an empty vector.
std::vector<uint8_t> ReadBinary(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::invalid_argument("cannot read " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The sign test runs on the int64 view before the range test on the uint64 view, so -1 is refused
// instead of wrapping to a huge value; 4294967296 fails the second test, and non-integers such as
// 3.0 or "7" fail the type test.
uint32_t U32(const json& v, const std::string& name) {
  if (!v.is_number_integer() || v.get<int64_t>() < 0 || v.get<uint64_t>() > 0xFFFFFFFFull)
    throw std::invalid_argument(name + " must be an integer 0..4294967295");
  return v.get<uint32_t>();
}

std::string Text(const json& v, const std::string& name) {
  // No conversion between JSON types: a number, or a boolean written as a string, is refused here
  // and in Bool below.
  if (!v.is_string()) throw std::invalid_argument(name + " must be a string");
  return v.get<std::string>();
}

bool Bool(const json& v, const std::string& name) {
  if (!v.is_boolean()) throw std::invalid_argument(name + " must be true or false");
  return v.get<bool>();
}

uint32_t Address(const json& v, const std::string& name) {
  // Accepts only what SimParseAddress accepts and returns its parsed 32-bit value; every other
  // JSON type ends in the same error.
  auto a = SimParseAddress(v.is_string() ? v.get<std::string>() : "");
  if (!a) throw std::invalid_argument(name + " must be an IPv4 address text");
  return *a;
}

// A part version is a letter ("A") or its character code.
uint32_t Version(const json& v, const std::string& name) {
  // A one-character string gives its character code, so "A" becomes 65 and "B" 66; any longer
  // string falls through to U32 and is refused there because it is not an integer.
  if (v.is_string() && v.get<std::string>().size() == 1) return uint8_t(v.get<std::string>()[0]);
  return U32(v, name);
}

// The string form sets all three outputs through ParsePart; the object form sets only the keys it
// names, so {"version":"B"} keeps the class and number already in the outputs (the base
// profile's). Unknown keys are reported with the dotted field name.
void Part(const json& v, const std::string& name, uint32_t& cls, uint32_t& number,
          uint32_t& version) {
  if (v.is_string()) {
    if (!SimDeviceProfile::ParsePart(v.get<std::string>(), cls, number, version))
      throw std::invalid_argument(name + " must read like 02-2152A");
    return;
  }
  if (!v.is_object()) throw std::invalid_argument(name + " must be a part text or object");
  for (const auto& [k, x] : v.items()) {
    if (k == "class")
      cls = U32(x, name + ".class");
    else if (k == "number")
      number = U32(x, name + ".number");
    else if (k == "version")
      version = Version(x, name + ".version");
    else
      throw std::invalid_argument("unknown field " + name + "." + k);
  }
}

// Complete falls back to this description when a profile brings none of its own: seven features,
// three string registers and four big-endian 32-bit integer registers, all on the Device port.
const char* kDefaultFeatureXml = R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="VG_Sim" VendorName="Vantrel" ToolTip="Simulated camera"
    StandardNameSpace="GEV" SchemaMajorVersion="1" SchemaMinorVersion="1"
    SchemaSubMinorVersion="0" MajorVersion="1" MinorVersion="0" SubMinorVersion="0"
    ProductGuid="5A1E0C3B-2F4D-4E6A-9B8C-1D2E3F405162"
    VersionGuid="0B1C2D3E-4F50-4162-8374-95A6B7C8D9E0"
    xmlns="http://www.genicam.org/GenApi/Version_1_1">
  <Category Name="Root" NameSpace="Standard">
    <pFeature>DeviceModelName</pFeature>
    <pFeature>DeviceSerialNumber</pFeature>
    <pFeature>DeviceUserID</pFeature>
    <pFeature>Width</pFeature>
    <pFeature>Height</pFeature>
    <pFeature>ExposureTime</pFeature>
    <pFeature>GevHeartbeatTimeout</pFeature>
  </Category>
  <StringReg Name="DeviceModelName" NameSpace="Standard">
    <Address>0x68</Address><Length>32</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
  </StringReg>
  <StringReg Name="DeviceSerialNumber" NameSpace="Standard">
    <Address>0xD8</Address><Length>16</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
  </StringReg>
  <StringReg Name="DeviceUserID" NameSpace="Standard">
    <Address>0xE8</Address><Length>16</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
  </StringReg>
  <IntReg Name="Width">
    <Address>0x13000</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>
  </IntReg>
  <IntReg Name="Height">
    <Address>0x13004</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>
  </IntReg>
  <IntReg Name="ExposureTime">
    <Address>0x13008</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>
  </IntReg>
  <IntReg Name="GevHeartbeatTimeout" NameSpace="Standard">
    <Address>0x938</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>
  </IntReg>
  <Port Name="Device" NameSpace="Standard"/>
</RegisterDescription>
)";

}  // namespace

std::string SimDeviceProfile::PartText() const {
  // Class is at least two digits and number at least four, both zero-padded, then the version's
  // low byte as a letter: class 2, number 2152, version 65 gives "02-2152A". Wider values widen
  // the text; the buffer holds the longest case.
  char text[32];
  std::snprintf(text, sizeof text, "%02u-%04u%c", partClass, partNumber, char(partVersion & 0xFF));
  return text;
}

std::string SimDeviceProfile::MacText() const {
  // Lowercase hex with colons, 17 characters plus the terminator.
  char text[20];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                mac[4], mac[5]);
  return text;
}

bool SimDeviceProfile::ClearUcFirstPart() const {
  // True only for class 2 with one of these fourteen numbers; Complete uses it as the default for
  // ucEraseNeedsZeroes.
  static const std::set<uint32_t> numbers = {2000, 2001, 2010, 2011, 2020, 2021, 2030,
                                             2031, 2040, 2041, 2050, 2051, 2060, 2061};
  return partClass == 2 && numbers.count(partNumber) != 0;
}

// Fills only empty fields, and the order matters: manufacturerInfo is built from model, and name
// from serial. Example: part 02-2152A, serialNumber 42, nothing else set gives model "VG-2152
// (GigE)", serial "02-2152A-00042", manufacturerInfo "VG-2152|02-2152A|simulated" and name
// "02-2152A-00042".
void SimDeviceProfile::Complete() {
  char text[64];
  if (model.empty()) {
    std::snprintf(text, sizeof text, "VG-%04u (GigE)", partNumber);
    model = text;
  }
  if (serial.empty()) {
    std::snprintf(text, sizeof text, "%s-%05u", PartText().c_str(), serialNumber);
    serial = text;
  }
  if (manufacturerInfo.empty()) {
    // The text before " (", or the whole model when it has no such suffix.
    std::string shortModel = model.substr(0, model.find(" ("));
    manufacturerInfo = shortModel + "|" + PartText() + "|simulated";
  }
  if (name.empty()) name = serial;
  // Can only turn the flag on: an explicit true stays, while an explicit false is overridden for
  // the parts listed in ClearUcFirstPart.
  if (!ucEraseNeedsZeroes) ucEraseNeedsZeroes = ClearUcFirstPart();
  // The last three MAC bytes make the seed, so the built images differ per device; MAC
  // 02:54:51:00:00:01 gives seed 1.
  const uint32_t seed = uint32_t(mac[3]) << 16 | uint32_t(mac[4]) << 8 | mac[5];
  if (ucImage.empty()) ucImage = SimImageInfo::BuildUcImage(firmware, 4000, seed);
  if (fpgaImage.empty()) fpgaImage = SimImageInfo::BuildFpgaImage(6000, seed);
  if (featureXml.empty()) featureXml = kDefaultFeatureXml;
}

std::optional<std::array<uint8_t, 6>> SimDeviceProfile::ParseMac(const std::string& text) {
  unsigned b[6];
  char tail;
  // The trailing %c catches extra text: "02:54:51:00:00:01x" converts seven items and is refused.
  // Each field takes at most two hex digits, and the separators must be colons.
  if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4],
                  &b[5], &tail) != 6)
    return std::nullopt;
  std::array<uint8_t, 6> mac;
  for (int i = 0; i < 6; ++i) mac[i] = uint8_t(b[i]);
  return mac;
}

bool SimDeviceProfile::ParsePart(const std::string& text, uint32_t& partClass, uint32_t& partNumber,
                                 uint32_t& partVersion) {
  unsigned c, n;
  char v, tail;
  // "02-2152A" converts exactly three items; "02-2152AB" converts four and is refused. The outputs
  // are written only on success.
  if (std::sscanf(text.c_str(), "%u-%u%c%c", &c, &n, &v, &tail) != 3) return false;
  // Only an uppercase letter is accepted as the version, so "02-2152a" fails.
  if (v < 'A' || v > 'Z') return false;
  partClass = c;
  partNumber = n;
  partVersion = uint8_t(v);
  return true;
}

uint32_t SimDeviceProfile::QuickAddress(uint32_t index) {
  return 0xA9FE0000u | (1 + index / 254) << 8 | (1 + index % 254);
}

SimDeviceProfile SimDeviceProfile::Quick(uint32_t index, bool recovery) {
  SimDeviceProfile s;
  const uint32_t n = index + 1;
  // The last three MAC bytes carry index + 1, so index 0 gives 02:54:51:00:00:01, name "cam1" and
  // serial number 42.
  s.mac = {0x02, 0x54, 0x51, uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
  s.ip = QuickAddress(index);
  s.serialNumber = 42 + index;
  // A recovery device starts without a valid image in its flash.
  s.imageValid = !recovery;
  char name[16];
  std::snprintf(name, sizeof name, "cam%u", n);
  s.name = name;
  return s;
}

namespace {

// The fields of the stricter boot loaders; false when `k` is none of them.
bool StrictLoaderField(const std::string& k, const json& v, SimDeviceProfile& s) {
  if (k == "loaderIdleMs")
    s.loaderIdleMs = U32(v, k);
  else if (k == "eraseBusyLateMs")
    s.eraseBusyLateMs = U32(v, k);
  else if (k == "eraseBusyDetail") {
    // Assigned first and then range-checked, so an out-of-range value throws before the profile is
    // returned.
    s.eraseBusyDetail = U32(v, k);
    if (s.eraseBusyDetail > 0xFFFF) throw std::invalid_argument("eraseBusyDetail must fit 16 bits");
  } else if (k == "repeatChunks")
    s.repeatChunks = Bool(v, k);
  else
    return false;
  return true;
}

}  // namespace

namespace {

// The fields of the stricter control side; false when `k` is none of them.
bool StrictControlField(const std::string& k, const json& v, SimDeviceProfile& s) {
  if (k == "strictRequestId")
    s.strictRequestId = Bool(v, k);
  else if (k == "maxRegistersPerRead") {
    s.maxRegistersPerRead = U32(v, k);
    // Each strict control field is range-checked right after parsing: at most 135 registers per
    // read, a packet size of 1..65535, and flags that fit 16 bits.
    if (s.maxRegistersPerRead < 1 || s.maxRegistersPerRead > 135)
      throw std::invalid_argument("maxRegistersPerRead must be 1..135");
  } else if (k == "packetSize") {
    s.packetSize = U32(v, k);
    if (s.packetSize < 1 || s.packetSize > 0xFFFF)
      throw std::invalid_argument("packetSize must be 1..65535");
  } else if (k == "packetSizeFlags") {
    s.packetSizeFlags = U32(v, k);
    if (s.packetSizeFlags > 0xFFFF) throw std::invalid_argument("packetSizeFlags must fit 16 bits");
  } else
    return false;
  return true;
}

}  // namespace

// Starts from a copy of `base`, so absent keys keep the base values, and keys are applied in
// document order. Each field is checked on its own; nothing here checks fields against each other,
// and Complete is not called.
SimDeviceProfile SimDeviceProfile::FromJson(const json& j, const SimDeviceProfile& base) {
  if (!j.is_object()) throw std::invalid_argument("a device must be a JSON object");
  SimDeviceProfile s = base;
  for (const auto& [k, v] : j.items()) {
    if (k == "name")
      s.name = Text(v, k);
    else if (k == "mac") {
      auto mac = ParseMac(Text(v, k));
      if (!mac) throw std::invalid_argument("mac must read like 02:54:51:00:00:01");
      s.mac = *mac;
    } else if (k == "ip")
      s.ip = Address(v, k);
    else if (k == "mask")
      s.mask = Address(v, k);
    else if (k == "gateway")
      s.gateway = Address(v, k);
    else if (k == "ipConfigMode")
      s.ipConfigMode = U32(v, k) & 7;
    else if (k == "persistentIp")
      s.persistentIp = Address(v, k);
    else if (k == "persistentMask")
      s.persistentMask = Address(v, k);
    else if (k == "persistentGateway")
      s.persistentGateway = Address(v, k);
    else if (k == "manufacturer")
      s.manufacturer = Text(v, k);
    else if (k == "model")
      s.model = Text(v, k);
    else if (k == "manufacturerInfo")
      s.manufacturerInfo = Text(v, k);
    else if (k == "serial")
      s.serial = Text(v, k);
    else if (k == "userName")
      s.userName = Text(v, k);
    else if (k == "configVersion")
      s.configVersion = U32(v, k);
    else if (k == "part")
      Part(v, k, s.partClass, s.partNumber, s.partVersion);
    else if (k == "variant")
      Part(v, k, s.variantClass, s.variantNumber, s.variantVersion);
    else if (k == "serialNumber")
      s.serialNumber = U32(v, k);
    else if (k == "heartbeatTimeoutMs")
      s.heartbeatTimeoutMs = U32(v, k);
    else if (k == "tickFrequency") {
      // Non-negative integer literals may be full 64-bit values; other values go through U32,
      // which refuses negatives. 4294967296 splits into high 1 and low 0.
      const uint64_t f = v.is_number_unsigned() ? v.get<uint64_t>() : U32(v, k);
      s.tickFrequencyHigh = uint32_t(f >> 32);
      s.tickFrequencyLow = uint32_t(f);
    } else if (k == "makerWords") {
      if (!v.is_array() || v.size() != 4)
        throw std::invalid_argument("makerWords must be 4 integers");
      for (int i = 0; i < 4; ++i) s.makerWords[i] = U32(v[i], k);
    } else if (k == "legacyLoader")
      s.legacyLoader = Bool(v, k);
    else if (k == "bootDelayMs")
      s.bootDelayMs = U32(v, k);
    else if (k == "bootWindowMs")
      s.bootWindowMs = U32(v, k);
    else if (k == "announceRepeatMs")
      s.announceRepeatMs = U32(v, k);
    else if (k == "firmwareStartMs")
      s.firmwareStartMs = U32(v, k);
    else if (k == "restartDelayMs")
      s.restartDelayMs = U32(v, k);
    else if (k == "eraseBaseMs")
      s.eraseBaseMs = U32(v, k);
    else if (k == "eraseBlockMs")
      s.eraseBlockMs = U32(v, k);
    else if (k == "programChunkMs")
      s.programChunkMs = U32(v, k);
    else if (k == "restoreMs")
      s.restoreMs = U32(v, k);
    else if (k == "flash") {
      // ucEraseNeedsZeroes and locked live inside "flash" in the file but set top-level profile
      // fields.
      if (!v.is_object()) throw std::invalid_argument("flash must be an object");
      for (const auto& [fk, fv] : v.items()) {
        if (fk == "ucSize")
          s.flash.ucSize = U32(fv, "flash.ucSize");
        else if (fk == "fpgaSize")
          s.flash.fpgaSize = U32(fv, "flash.fpgaSize");
        else if (fk == "blockSize")
          s.flash.blockSize = U32(fv, "flash.blockSize");
        else if (fk == "ucEraseNeedsZeroes")
          s.ucEraseNeedsZeroes = Bool(fv, fk);
        else if (fk == "locked")
          s.flashLocked = Bool(fv, fk);
        else
          throw std::invalid_argument("unknown field flash." + fk);
      }
    } else if (k == "firmware") {
      if (!v.is_object()) throw std::invalid_argument("firmware must be an object");
      for (const auto& [fk, fv] : v.items()) {
        if (fk == "valid")
          s.imageValid = Bool(fv, "firmware.valid");
        else if (fk == "version") {
          auto ver = SimFirmwareVersion::Parse(Text(fv, "firmware.version"));
          if (!ver) throw std::invalid_argument("firmware.version must read like 1.42.19000");
          s.firmware = *ver;
        } else if (fk == "ucImage")
          s.ucImage = ReadBinary(Text(fv, "firmware.ucImage"));
        else if (fk == "fpgaImage")
          s.fpgaImage = ReadBinary(Text(fv, "firmware.fpgaImage"));
        else
          throw std::invalid_argument("unknown field firmware." + fk);
      }
    } else if (k == "featureXml") {
      // The value is a path; the file's bytes become the feature description text unchanged.
      const std::vector<uint8_t> text = ReadBinary(Text(v, k));
      s.featureXml.assign(text.begin(), text.end());
    } else if (k == "featureXmlName")
      s.featureXmlName = Text(v, k);
    else if (k == "versionRegisters")
      s.versionRegisters = Bool(v, k);
    else if (k == "descriptionVersion") {
      auto ver = SimFirmwareVersion::Parse(Text(v, k));
      if (!ver) throw std::invalid_argument("descriptionVersion must read like 1.20.0");
      s.descriptionVersion = *ver;
    } else if (k == "faults")
      s.faults = SimFaultSettings::Merge(s.faults, v);
    else if (StrictLoaderField(k, v, s))
      continue;
    else if (StrictControlField(k, v, s))
      continue;
    else
      throw std::invalid_argument("unknown device field: " + k);
  }
  return s;
}

// The top level is either a device array or an object holding only "defaults" and "devices"; an
// object without "devices" yields no devices. JSON parse errors come back as invalid_argument
// carrying the path.
std::vector<SimDeviceProfile> SimDeviceProfile::LoadFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::invalid_argument("cannot read devices file " + path);
  json doc;
  try {
    doc = json::parse(in);
  } catch (const json::parse_error& e) {
    throw std::invalid_argument(path + ": " + e.what());
  }
  SimDeviceProfile defaults;
  json list = doc;
  if (doc.is_object()) {
    for (const auto& [k, v] : doc.items()) {
      if (k != "defaults" && k != "devices")
        throw std::invalid_argument(path + ": unknown top-level field " + k);
    }
    // Defaults are read over a default-constructed profile and become the base of every device.
    if (doc.contains("defaults")) defaults = FromJson(doc["defaults"], defaults);
    list = doc.value("devices", json::array());
  }
  if (!list.is_array()) throw std::invalid_argument(path + ": devices must be an array");
  std::vector<SimDeviceProfile> profiles;
  for (size_t i = 0; i < list.size(); ++i) {
    // MAC and IP from defaults are always replaced by the quick values for this index. The serial
    // number counts on from the default's: with a default of 100, device 2 gets 102 unless it sets
    // its own.
    SimDeviceProfile base = defaults;
    // Devices without their own MAC, address or name count on from the quick ones.
    SimDeviceProfile quick = Quick(uint32_t(i), false);
    base.mac = quick.mac;
    base.ip = quick.ip;
    base.serialNumber = defaults.serialNumber + uint32_t(i);
    // Cleared so a name from defaults is never shared; a device without its own name gets the
    // quick name below.
    base.name.clear();
    try {
      profiles.push_back(FromJson(list[i], base));
    } catch (const std::invalid_argument& e) {
      // Prefixes the error with the file and the zero-based device index.
      throw std::invalid_argument(path + ": device " + std::to_string(i) + ": " + e.what());
    }
    // Index 2 without a name becomes "cam3", so Complete never falls back to the serial for these
    // devices.
    if (profiles.back().name.empty()) profiles.back().name = quick.name;
  }
  return profiles;
}
