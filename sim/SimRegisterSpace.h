// The register and memory space a simulated camera serves: the standard bootstrap
// registers, the configuration block at 0xF000, the maker registers the library reads, a
// few feature registers and the feature description text behind the first URL.
// Word access only: addresses and lengths are multiples of 4, as on the cameras.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "sim/SimDeviceProfile.h"

class SimRegisterSpace {
 public:
  // Bootstrap registers.
  static constexpr uint32_t kVersion = 0x0000;
  static constexpr uint32_t kDeviceMode = 0x0004;
  static constexpr uint32_t kMacHigh = 0x0008;
  static constexpr uint32_t kMacLow = 0x000C;
  static constexpr uint32_t kSupportedIpConfig = 0x0010;
  static constexpr uint32_t kCurrentIpConfig = 0x0014;
  static constexpr uint32_t kCurrentIp = 0x0024;
  static constexpr uint32_t kCurrentMask = 0x0034;
  static constexpr uint32_t kCurrentGateway = 0x0044;
  static constexpr uint32_t kManufacturer = 0x0048;      // 32 bytes
  static constexpr uint32_t kModel = 0x0068;             // 32 bytes
  static constexpr uint32_t kDeviceVersion = 0x0088;     // 32 bytes
  static constexpr uint32_t kManufacturerInfo = 0x00A8;  // 48 bytes
  static constexpr uint32_t kSerial = 0x00D8;            // 16 bytes
  static constexpr uint32_t kUserName = 0x00E8;          // 16 bytes
  static constexpr uint32_t kFirstUrl = 0x0200;          // 512 bytes
  static constexpr uint32_t kSecondUrl = 0x0400;         // 512 bytes
  static constexpr uint32_t kInterfaceCount = 0x0600;
  static constexpr uint32_t kPersistentIp = 0x064C;
  static constexpr uint32_t kPersistentMask = 0x065C;
  static constexpr uint32_t kPersistentGateway = 0x066C;
  static constexpr uint32_t kMessageChannelCount = 0x0900;
  static constexpr uint32_t kStreamChannelCount = 0x0904;
  static constexpr uint32_t kGvcpCapability = 0x0934;
  // Capability bit of concatenation (the least significant bit of 0x934).
  static constexpr uint32_t kCapabilityConcatenation = 0x00000001;
  static constexpr uint32_t kHeartbeatTimeout = 0x0938;
  static constexpr uint32_t kTickFrequencyHigh = 0x093C;
  static constexpr uint32_t kTickFrequencyLow = 0x0940;
  static constexpr uint32_t kTimestampControl = 0x0944;
  static constexpr uint32_t kTimestampHigh = 0x0948;
  static constexpr uint32_t kTimestampLow = 0x094C;
  static constexpr uint32_t kPrivilege = 0x0A00;
  static constexpr uint32_t kMessagePort = 0x0B00;
  static constexpr uint32_t kMessageAddress = 0x0B10;
  static constexpr uint32_t kMessageTimeout = 0x0B14;
  static constexpr uint32_t kMessageRetries = 0x0B18;
  static constexpr uint32_t kMessageSourcePort = 0x0B1C;
  static constexpr uint32_t kStreamPort = 0x0D00;
  static constexpr uint32_t kStreamPacketSize = 0x0D04;
  static constexpr uint32_t kStreamPacketDelay = 0x0D08;
  static constexpr uint32_t kStreamAddress = 0x0D18;
  static constexpr uint32_t kStreamSourcePort = 0x0D1C;
  // Maker registers.
  static constexpr uint32_t kConfigBlock = 0xF000;  // 256 bytes, tTqLoaderConfig big-endian
  static constexpr uint32_t kMakerWord0 = 0x11020;
  static constexpr uint32_t kMakerWord1 = 0x11024;
  static constexpr uint32_t kMakerWord2 = 0x11028;
  static constexpr uint32_t kMakerWord3 = 0x12100;
  static constexpr uint32_t kFirmwareVersion = 0xF110;     // 3 words: major, minor, build
  static constexpr uint32_t kDescriptionVersion = 0xF300;  // 3 words: major, minor, sub-minor
  static constexpr uint32_t kFeatureRam = 0x13000;         // 16 read/write words of the description
  static constexpr uint32_t kFeatureRamWords = 16;
  static constexpr uint32_t kFeatureXml = 0x100000;
  static constexpr uint32_t kFeatureXmlSpan = 0x10000;

  // Configuration words that carry the running firmware's version (words the system
  // itself does not interpret).
  static constexpr int kConfigFirmwareMajor = 13;
  static constexpr int kConfigFirmwareMinor = 14;
  static constexpr int kConfigFirmwareBuild = 15;

  explicit SimRegisterSpace(const SimDeviceProfile& profile);

  // Registers that come back to their defaults at every firmware start.
  void ResetVolatile();

  // Checked access, as commands see it; the result is a protocol status. The privilege
  // register is the device's business and reads here as the value it was given.
  uint16_t Read(uint32_t address, uint32_t& value) const;
  uint16_t Write(uint32_t address, uint32_t value);

  // Unchecked access for the device itself.
  uint32_t Word(uint32_t address) const;
  void SetWord(uint32_t address, uint32_t value);
  void SetText(uint32_t address, uint32_t size, const std::string& text);
  std::string Text(uint32_t address, uint32_t size) const;

  std::array<uint32_t, 64>& Config() { return config_; }
  const std::array<uint32_t, 64>& Config() const { return config_; }
  const std::string& FeatureXml() const { return featureXml_; }

  uint32_t privilegeValue = 0;

 private:
  bool Readable(uint32_t address) const;
  bool Writable(uint32_t address) const;

  const SimDeviceProfile& profile_;
  std::array<uint8_t, 0x1000> bootstrap_{};  // 0x0000..0x0FFF, big-endian as on the wire
  std::array<uint32_t, 64> config_{};
  std::array<uint32_t, kFeatureRamWords> featureRam_{};
  std::string featureXml_;
};
