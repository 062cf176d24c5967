// Register and memory map of a simulated camera.
#include "sim/SimRegisterSpace.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

using GvcpWire::Get32;
using GvcpWire::Put32;

namespace {

// Half-open address interval scanned linearly by Readable and Writable; because the end is
// exclusive, {0x0014, 0x0018} admits only the single word at 0x0014.
struct Range {
  uint32_t begin, end;  // [begin, end)
  bool Holds(uint32_t a) const { return a >= begin && a < end; }
};

// Bootstrap words a camera answers; everything else there answers StatusInvalidAddress.
constexpr Range kReadableBootstrap[] = {
    {0x0000, 0x0018}, {0x0024, 0x0028}, {0x0034, 0x0038}, {0x0044, 0x00F8}, {0x0200, 0x0604},
    {0x064C, 0x0650}, {0x065C, 0x0660}, {0x066C, 0x0670}, {0x0900, 0x090C}, {0x0934, 0x0950},
    {0x0A00, 0x0A04}, {0x0B00, 0x0B20}, {0x0D00, 0x0D20},
};
// Each of these ranges lies inside a readable range, so Write's earlier readable check never hides
// a writable word behind StatusInvalidAddress.
constexpr Range kWritableBootstrap[] = {
    {0x0014, 0x0018}, {0x00E8, 0x00F8}, {0x064C, 0x0650}, {0x065C, 0x0660}, {0x066C, 0x0670},
    {0x0938, 0x093C}, {0x0944, 0x0948}, {0x0B00, 0x0B1C}, {0x0D00, 0x0D1C},
};

// Only these three modes are reported or kept; both the constructor and Write mask incoming mode
// words with this set.
constexpr uint32_t kSupportedModes =
    GvcpWire::kIpModePersistent | GvcpWire::kIpModeDhcp | GvcpWire::kIpModeLinkLocal;

}  // namespace

// Fills the registers from the profile once and then calls ResetVolatile last, so the heartbeat,
// channel and privilege words it sets are not overwritten by the steps before it.
SimRegisterSpace::SimRegisterSpace(const SimDeviceProfile& profile) : profile_(profile) {
  SetWord(kVersion, 0x00010002);     // protocol version 1.2
  SetWord(kDeviceMode, 0x80000001);  // big-endian registers, UTF-8 texts
  // The six MAC bytes are split over two words: the first two form the low half of kMacHigh (bytes
  // 00 11 give 0x00000011) and the remaining four form kMacLow, big-endian.
  SetWord(kMacHigh, uint32_t(profile.mac[0]) << 8 | profile.mac[1]);
  SetWord(kMacLow, Get32(&profile.mac[2]));
  SetWord(kSupportedIpConfig, kSupportedModes);
  SetWord(kCurrentIpConfig, profile.ipConfigMode & kSupportedModes);
  SetWord(kCurrentIp, profile.ip);
  SetWord(kCurrentMask, profile.mask);
  SetWord(kCurrentGateway, profile.gateway);
  SetText(kManufacturer, 32, profile.manufacturer);
  SetText(kModel, 32, profile.model);
  SetText(kManufacturerInfo, 48, profile.manufacturerInfo);
  SetText(kSerial, 16, profile.serial);
  SetText(kUserName, 16, profile.userName);
  featureXml_ = profile.featureXml;
  char where[40];
  // The first URL gives the feature description's address and byte length in hex, and that text is
  // then served through Word. For a 0x1A2B-byte text named x.xml the field holds
  // "Local:x.xml;100000;1A2B". snprintf truncates to the 40-byte buffer rather than overrunning
  // it.
  std::snprintf(where, sizeof where, ";%X;%zX", kFeatureXml, featureXml_.size());
  SetText(kFirstUrl, 512, "Local:" + profile.featureXmlName + where);
  SetWord(kInterfaceCount, 1);
  SetWord(kPersistentIp, profile.persistentIp);
  SetWord(kPersistentMask, profile.persistentMask);
  SetWord(kPersistentGateway, profile.persistentGateway);
  SetWord(kMessageChannelCount, 1);
  SetWord(kStreamChannelCount, 1);
  // User-defined name, serial number and event messages; concatenation (several reads or
  // writes in one command) only when the device serves more than one register at a time.
  SetWord(kGvcpCapability,
          0xC0000008 | (profile.maxRegistersPerRead > 1 ? kCapabilityConcatenation : 0));
  SetWord(kTickFrequencyHigh, profile.tickFrequencyHigh);
  SetWord(kTickFrequencyLow, profile.tickFrequencyLow);

  // Indices are word offsets into the block at 0xF000, so config_[7] is the word at 0xF01C.
  config_[1] = profile.configVersion;
  config_[3] = profile.partClass;
  config_[4] = profile.partNumber;
  config_[5] = profile.partVersion;
  config_[7] = profile.serialNumber;
  config_[10] = profile.variantClass;
  config_[11] = profile.variantNumber;
  config_[12] = profile.variantVersion;
  config_[kConfigFirmwareMajor] = profile.firmware.major;
  config_[kConfigFirmwareMinor] = profile.firmware.minor;
  config_[kConfigFirmwareBuild] = profile.firmware.build;
  ResetVolatile();
}

// The heartbeat timeout returns to the profile's value even if a command changed it, and the
// message and stream channel settings return to fixed defaults.
void SimRegisterSpace::ResetVolatile() {
  SetWord(kHeartbeatTimeout, profile_.heartbeatTimeoutMs);
  SetWord(kTimestampHigh, 0);
  SetWord(kTimestampLow, 0);
  SetWord(kMessagePort, 0);
  SetWord(kMessageAddress, 0);
  SetWord(kMessageTimeout, 300);
  SetWord(kMessageRetries, 2);
  SetWord(kMessageSourcePort, GvcpWire::kPort);
  SetWord(kStreamPort, 0);
  // Real cameras keep flag bits in the upper half; the size is the lower half.
  SetWord(kStreamPacketSize, (profile_.packetSizeFlags << 16) | (profile_.packetSize & 0xFFFF));
  SetWord(kStreamPacketDelay, 0);
  SetWord(kStreamAddress, 0);
  SetWord(kStreamSourcePort, 0);
  privilegeValue = 0;
  // Aggregate assignment zeroes the words not listed, so feature RAM words 3 to 15 read 0 after
  // every reset.
  featureRam_ = {640, 480, 10000};
}

// Below 0x1000 the tables decide. Above it, the version words exist only when the profile enables
// them, and the other areas are fixed spans. The description span is readable even past the end of
// the text.
bool SimRegisterSpace::Readable(uint32_t a) const {
  if (a < 0x1000) {
    return std::any_of(std::begin(kReadableBootstrap), std::end(kReadableBootstrap),
                       [a](const Range& r) { return r.Holds(a); });
  }
  if (profile_.versionRegisters && ((a >= kFirmwareVersion && a < kFirmwareVersion + 12) ||
                                    (a >= kDescriptionVersion && a < kDescriptionVersion + 12)))
    return true;
  return (a >= kConfigBlock && a < kConfigBlock + 256) || a == kMakerWord0 || a == kMakerWord1 ||
         a == kMakerWord2 || a == kMakerWord3 ||
         (a >= kFeatureRam && a < kFeatureRam + 4 * kFeatureRamWords) ||
         (a >= kFeatureXml && a < kFeatureXml + kFeatureXmlSpan);
}

bool SimRegisterSpace::Writable(uint32_t a) const {
  if (a < 0x1000) {
    return std::any_of(std::begin(kWritableBootstrap), std::end(kWritableBootstrap),
                       [a](const Range& r) { return r.Holds(a); });
  }
  // Above the bootstrap area only the feature RAM can be written; configuration, maker, version
  // and description words are read-only to commands.
  return a >= kFeatureRam && a < kFeatureRam + 4 * kFeatureRamWords;
}

uint16_t SimRegisterSpace::Read(uint32_t address, uint32_t& value) const {
  // Checks run in this order, so a misaligned address reports StatusBadAlignment and an aligned
  // unknown one StatusInvalidAddress, never StatusWriteProtect.
  if (address % 4 != 0) return GvcpWire::StatusBadAlignment;
  if (!Readable(address)) return GvcpWire::StatusInvalidAddress;
  value = Word(address);
  return GvcpWire::StatusSuccess;
}

uint16_t SimRegisterSpace::Write(uint32_t address, uint32_t value) {
  if (address % 4 != 0) return GvcpWire::StatusBadAlignment;
  if (!Readable(address)) return GvcpWire::StatusInvalidAddress;
  if (!Writable(address)) return GvcpWire::StatusWriteProtect;
  switch (address) {
    case kCurrentIpConfig:
      // Link-local addressing cannot be switched off.
      value = (value & kSupportedModes) | GvcpWire::kIpModeLinkLocal;
      break;
    case kHeartbeatTimeout:
      // A zero timeout is refused and the previous value stays.
      if (value == 0) return GvcpWire::StatusInvalidParameter;
      break;
    case kTimestampControl:
      return GvcpWire::StatusSuccess;  // reset and latch: the value itself is not kept
    default:
      break;
  }
  SetWord(address, value);
  return GvcpWire::StatusSuccess;
}

// Privilege is tested first because its address also lies inside bootstrap_, whose bytes there
// SetWord never updates.
uint32_t SimRegisterSpace::Word(uint32_t a) const {
  if (a == kPrivilege) return privilegeValue;
  if (a + 4 <= bootstrap_.size()) return Get32(&bootstrap_[a]);
  if (a >= kConfigBlock && a < kConfigBlock + 256) return config_[(a - kConfigBlock) / 4];
  // The running firmware's version is kept in configuration words 13 to 15.
  if (a >= kFirmwareVersion && a < kFirmwareVersion + 12)
    return config_[kConfigFirmwareMajor + (a - kFirmwareVersion) / 4];
  if (a == kDescriptionVersion) return profile_.descriptionVersion.major;
  if (a == kDescriptionVersion + 4) return profile_.descriptionVersion.minor;
  if (a == kDescriptionVersion + 8) return profile_.descriptionVersion.build;
  if (a == kMakerWord0) return profile_.makerWords[0];
  if (a == kMakerWord1) return profile_.makerWords[1];
  if (a == kMakerWord2) return profile_.makerWords[2];
  if (a == kMakerWord3) return profile_.makerWords[3];
  if (a >= kFeatureRam && a < kFeatureRam + 4 * kFeatureRamWords)
    return featureRam_[(a - kFeatureRam) / 4];
  // Packs four text bytes big-endian and uses zero beyond the text's end: with a 10-byte text, the
  // word at offset 8 holds bytes 8 and 9 followed by two zeros.
  if (a >= kFeatureXml && a < kFeatureXml + kFeatureXmlSpan) {
    uint8_t b[4] = {0, 0, 0, 0};
    for (uint32_t i = 0; i < 4; ++i) {
      const size_t at = a - kFeatureXml + i;
      if (at < featureXml_.size()) b[i] = uint8_t(featureXml_[at]);
    }
    return Get32(b);
  }
  // Reached only for addresses outside every area; Read never gets here, since Readable filters
  // first.
  return 0;
}

// Addresses outside the privilege, bootstrap, configuration and feature RAM areas are ignored
// silently, so maker, version and description words cannot change this way.
void SimRegisterSpace::SetWord(uint32_t a, uint32_t value) {
  if (a == kPrivilege) {
    privilegeValue = value;
  } else if (a + 4 <= bootstrap_.size()) {
    Put32(&bootstrap_[a], value);
  } else if (a >= kConfigBlock && a < kConfigBlock + 256) {
    config_[(a - kConfigBlock) / 4] = value;
  } else if (a >= kFeatureRam && a < kFeatureRam + 4 * kFeatureRamWords) {
    featureRam_[(a - kFeatureRam) / 4] = value;
  }
}

// The field is zeroed first so that a shorter new text leaves no tail of the old one; a
// 20-character serial in the 16-byte field keeps 15 characters and a NUL.
void SimRegisterSpace::SetText(uint32_t address, uint32_t size, const std::string& text) {
  // Texts are NUL-terminated inside their field: at most size - 1 characters.
  std::fill_n(&bootstrap_[address], size, 0);
  std::copy_n(text.begin(), std::min<size_t>(text.size(), size - 1), &bootstrap_[address]);
}

// strnlen stops at size, so a field with no NUL yields exactly size characters without reading
// beyond the field.
std::string SimRegisterSpace::Text(uint32_t address, uint32_t size) const {
  const char* p = reinterpret_cast<const char*>(&bootstrap_[address]);
  return std::string(p, strnlen(p, size));
}
