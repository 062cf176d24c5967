// The register map: the bootstrap registers of a GigE Vision device that the
// library reads or writes, the values of the control channel privilege
// register and what they leave this host, and the registers a seek reads.
// Every layer takes these addresses from here; the registers of the camera
// maker's own (0xF000 and up) stay with the class that reads them.
#pragma once

#include <cstdint>

#include "TqApi/api/TqApi.h"

namespace BootstrapRegister {
constexpr uint32_t MacHigh = 0x0008;          // lower 16 bits: the MAC's first two bytes
constexpr uint32_t MacLow = 0x000C;           // lower 24 bits: the device's unique id
constexpr uint32_t CurrentIpConfig = 0x0014;  // which IP configuration is in use
constexpr uint32_t CurrentIp = 0x0024;
constexpr uint32_t CurrentSubnetMask = 0x0034;
constexpr uint32_t DefaultGateway = 0x0044;
// Texts, NUL-padded and never reordered; sizes in bytes.
constexpr uint32_t ModelName = 0x0068;        // 32
constexpr uint32_t DeviceVersion = 0x0088;    // 32
constexpr uint32_t SerialNumber = 0x00D8;     // 16
constexpr uint32_t UserDefinedName = 0x00E8;  // 16, right after the serial number
constexpr uint32_t FirstUrl = 0x0200;         // 512: where the feature description lies
// The control channel.
constexpr uint32_t GvcpCapability = 0x0934;
constexpr uint32_t HeartbeatTimeout = 0x0938;  // ms
constexpr uint32_t TickFrequencyHigh = 0x093C;
constexpr uint32_t TickFrequencyLow = 0x0940;
constexpr uint32_t Privilege = 0x0A00;  // control channel privilege
// The message channel (events).
constexpr uint32_t MessagePort = 0x0B00;
constexpr uint32_t MessageAddress = 0x0B10;
constexpr uint32_t MessageSourcePort = 0x0B1C;
// Stream channel 0.
constexpr uint32_t StreamPacketSize = 0x0D04;  // the size in the lower 16 bits
}  // namespace BootstrapRegister

// Values of the privilege register: nobody holds the device, or one host
// holds it with exclusive or with control access (others may still monitor).
namespace PrivilegeValue {
constexpr uint32_t None = 0;
constexpr uint32_t Exclusive = 1;
constexpr uint32_t Control = 2;
}  // namespace PrivilegeValue

// What a device's privilege register leaves this host, as the TQ_ACCESS_*
// bits of the public records: a device nobody holds may be monitored and
// controlled, a held one only monitored.
namespace DeviceAccess {
constexpr uint32_t MonitorOnly = TQ_ACCESS_MONITOR;
constexpr uint32_t Full = TQ_ACCESS_MONITOR | TQ_ACCESS_CONTROL;
}  // namespace DeviceAccess
constexpr uint32_t AccessForPrivilege(uint32_t privilege) {
  return privilege == PrivilegeValue::None ? DeviceAccess::Full : DeviceAccess::MonitorOnly;
}

// The 22 registers a seek reads, in the order the answer is read back
// (DiscoveryDataFromSeek, TqDiscoveryPacket.h): MAC (2), current IP address,
// subnet mask, current IP configuration, default gateway, serial number and
// user-defined name (8), model name (8).
constexpr uint32_t SeekRegisterCount = 22;
inline constexpr uint32_t SeekRegisters[SeekRegisterCount] = {
    BootstrapRegister::MacHigh, BootstrapRegister::MacLow, BootstrapRegister::CurrentIp,
    BootstrapRegister::CurrentSubnetMask, BootstrapRegister::CurrentIpConfig,
    BootstrapRegister::DefaultGateway,
    // Serial number and user-defined name: one 32-byte block.
    BootstrapRegister::SerialNumber, BootstrapRegister::SerialNumber + 4,
    BootstrapRegister::SerialNumber + 8, BootstrapRegister::SerialNumber + 12,
    BootstrapRegister::UserDefinedName, BootstrapRegister::UserDefinedName + 4,
    BootstrapRegister::UserDefinedName + 8, BootstrapRegister::UserDefinedName + 12,
    // Model name.
    BootstrapRegister::ModelName, BootstrapRegister::ModelName + 4,
    BootstrapRegister::ModelName + 8, BootstrapRegister::ModelName + 12,
    BootstrapRegister::ModelName + 16, BootstrapRegister::ModelName + 20,
    BootstrapRegister::ModelName + 24, BootstrapRegister::ModelName + 28};
// The seek's words 6 to 13 are read back as one 32-byte block.
static_assert(BootstrapRegister::UserDefinedName == BootstrapRegister::SerialNumber + 16);
