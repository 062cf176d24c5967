// The descriptions built into the library: the settings every GigE camera
// object offers on its driver port, and the description used for cameras
// whose own one the library cannot use.
#pragma once

#include <cstdint>
#include <string>

// Pseudo-registers of the driver port, one per setting.
struct TqGcDriverRegister {
  static constexpr uint32_t DeviceEthAddress = 0x0C;  // text, 18 bytes
  static constexpr uint32_t HostEthAddress = 0x0D;    // text, 18 bytes
  static constexpr uint32_t DeviceIPAddress = 0x0E;   // text, 16 bytes
  static constexpr uint32_t HostIPAddress = 0x0F;     // text, 16 bytes
  static constexpr uint32_t GvcpRetries = 0x10;
  static constexpr uint32_t HeartbeatInterval = 0x11;
  static constexpr uint32_t HeartbeatTimeout = 0x12;
  static constexpr uint32_t PacketSize = 0x13;
  static constexpr uint32_t MulticastEnable = 0x14;
  static constexpr uint32_t MulticastIPAddress = 0x15;  // text, 16 bytes
  static constexpr uint32_t GvspSocketBuffersCount = 0x16;
  static constexpr uint32_t GvspTimeout = 0x17;
  static constexpr uint32_t GvspLookbackWindow = 0x18;
  static constexpr uint32_t GvspRetries = 0x19;
  static constexpr uint32_t GvspResendPercent = 0x1A;  // float
  static constexpr uint32_t ModelName = 0x20;          // text, 32 bytes
  static constexpr uint32_t ReadWrite = 0x24;          // 1 while the session holds control
  static constexpr uint32_t UpgradeRequired = 0x25;    // 1 when the library is too old
};

// Port names the descriptions use: the camera's registers and the driver's.
constexpr const char* GcDevicePortName = "Device";
constexpr const char* GcDriverPortName = "TqDriver";

// The driver port's settings under the category "GigE". Integers are 4-byte
// big-endian words, the resend share a 4-byte big-endian float.
std::string TqGcDriverDescription();

// The built-in camera description: model name (driver port), camera name
// (the device's user-defined name, read-only unless `cameraNameWritable`),
// vendor, version and serial texts, the timestamp tick frequency, and
// "TqAPIUpgradeRequired", visible only when `upgradeRequired`.
std::string TqGcBuiltInDescription(bool cameraNameWritable, bool upgradeRequired);
