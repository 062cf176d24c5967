// The control protocol's bytes as the simulated devices see them: codes, statuses, the
// command and acknowledge headers, the vendor (boot-loader) header and the payload layouts.
// Written for the device side on its own, so that a misreading on the library's side shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace GvcpWire {

// Every multi-byte number on the wire is big-endian.
inline uint16_t Get16(const uint8_t* p) {
  return uint16_t(p[0] << 8 | p[1]);
}
inline uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline void Put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
inline void Put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

constexpr uint16_t kPort = 3956;
constexpr size_t kHeaderSize = 8;
constexpr size_t kMaxDatagram = 548;
constexpr size_t kMaxPayload = kMaxDatagram - kHeaderSize;

constexpr uint8_t kCommandKey = 0x42;
// Acknowledge wanted. Boot loaders that announce without kFlagLoaderModern are driven with
// the second bit instead; a device accepts either.
constexpr uint8_t kFlagAckRequired = 0x01;
constexpr uint8_t kFlagAckRequiredLoader = 0x80;
// Discovery: the device may answer by broadcast. Boot announcement: the loader is a modern one.
constexpr uint8_t kFlagBroadcastAck = 0x10;
constexpr uint8_t kFlagLoaderModern = 0x10;

enum Code : uint16_t {
  DiscoveryCmd = 0x0002,
  DiscoveryAck = 0x0003,
  PacketResendCmd = 0x0040,
  ReadRegCmd = 0x0080,
  ReadRegAck = 0x0081,
  WriteRegCmd = 0x0082,
  WriteRegAck = 0x0083,
  ReadMemCmd = 0x0084,
  ReadMemAck = 0x0085,
  WriteMemCmd = 0x0086,
  WriteMemAck = 0x0087,
  PendingAck = 0x0089,
  EventCmd = 0x00C0,
  EventAck = 0x00C1,
  EventDataCmd = 0x00C2,
  EventDataAck = 0x00C3,
  BootAnnounce = 0x8800,
  VendorActionCmd = 0x8801,
  VendorActionAck = 0x8802,
  VendorStatusCmd = 0x8803,
  VendorStatusAck = 0x8804,
  IpConfigGetCmd = 0x9000,
  IpConfigGetAck = 0x9001,
  IpConfigSetCmd = 0x9002,
  IpConfigSetAck = 0x9003,
  PinholeCmd = 0x9004,
};

// The protocol's name of a code ("READREG_CMD"), or nullptr for codes it does not name.
const char* CodeName(uint16_t code);

enum Status : uint16_t {
  StatusSuccess = 0x0000,
  StatusNotImplemented = 0x8001,
  StatusInvalidParameter = 0x8002,
  StatusInvalidAddress = 0x8003,
  StatusWriteProtect = 0x8004,
  StatusBadAlignment = 0x8005,
  StatusAccessDenied = 0x8006,
  StatusBusy = 0x8007,
};

struct CommandHeader {
  uint8_t flags = 0;
  uint16_t command = 0;
  uint16_t length = 0;
  uint16_t requestId = 0;

  // A datagram is a command when it has 8 bytes and starts with the key.
  static std::optional<CommandHeader> Decode(std::span<const uint8_t> datagram);
  void Encode(uint8_t* out) const;
  bool AckRequired() const { return (flags & (kFlagAckRequired | kFlagAckRequiredLoader)) != 0; }
};

struct AckHeader {
  uint16_t status = 0;
  uint16_t acknowledge = 0;
  uint16_t length = 0;
  uint16_t ackId = 0;

  static std::optional<AckHeader> Decode(std::span<const uint8_t> datagram);
  void Encode(uint8_t* out) const;
};

std::vector<uint8_t> BuildCommand(uint8_t flags, uint16_t command, uint16_t requestId,
                                  std::span<const uint8_t> payload);
std::vector<uint8_t> BuildAck(uint16_t status, uint16_t acknowledge, uint16_t ackId,
                              std::span<const uint8_t> payload);

// 48-bit MAC addresses travel as their upper 16 and lower 32 bits.
struct Mac {
  uint16_t high = 0;
  uint32_t low = 0;
  bool operator==(const Mac&) const = default;
};

// Discovery acknowledge payload (248 bytes).
namespace Discovery {
constexpr size_t kSize = 248;
constexpr size_t kVersionMajor = 0;
constexpr size_t kVersionMinor = 2;
constexpr size_t kDeviceMode = 4;
constexpr size_t kMacHigh = 10;
constexpr size_t kMacLow = 12;
constexpr size_t kSupportedIpConfig = 16;
constexpr size_t kCurrentIpConfig = 20;
constexpr size_t kCurrentIp = 36;
constexpr size_t kCurrentMask = 52;
constexpr size_t kGateway = 68;
constexpr size_t kManufacturer = 72;
constexpr size_t kModel = 104;
constexpr size_t kDeviceVersion = 136;
constexpr size_t kManufacturerInfo = 168;
constexpr size_t kSerial = 216;
constexpr size_t kUserName = 232;
}  // namespace Discovery

// The 16 bytes that open every boot-loader command, acknowledge and boot announcement.
constexpr uint32_t loaderSignature = 0x0000A73C;
struct VendorHeader {
  static constexpr size_t kSize = 16;
  uint32_t key = 0;
  Mac mac;
  uint32_t code = 0;

  static std::optional<VendorHeader> Decode(std::span<const uint8_t> payload);
  void Encode(uint8_t* out) const;
};

// Boot announcement payload: the signature, two reserved bytes and the MAC (12 bytes).
constexpr size_t kBootAnnounceSize = 12;

// IP configuration payload of IPCONFIG_GET/SET and their acknowledges (40 bytes).
struct IpConfig {
  static constexpr size_t kSize = 40;
  Mac mac;
  uint32_t supportedModes = 0;
  uint32_t modeBits = 0;
  uint32_t currentIp = 0;
  uint32_t currentMask = 0;
  uint32_t currentGateway = 0;
  uint32_t persistentIp = 0;
  uint32_t persistentMask = 0;
  uint32_t persistentGateway = 0;

  static std::optional<IpConfig> Decode(std::span<const uint8_t> payload);
  void Encode(uint8_t* out) const;
};

// IP configuration mode bits.
constexpr uint32_t kIpModePersistent = 0x1;
constexpr uint32_t kIpModeDhcp = 0x2;
constexpr uint32_t kIpModeLinkLocal = 0x4;

// The boot loader's command set, carried in the vendor header's code field.
enum LoaderCode : uint32_t {
  LoaderQueryConfig = 16,
  LoaderQueryState = 17,
  LoaderQueryInfo = 18,
  LoaderQueryFlashLock = 19,
  LoaderActionOpen = 32,
  LoaderActionClose = 33,
  LoaderActionSetConfig = 34,
  LoaderActionErase = 35,
  LoaderActionBeginTransfer = 36,
  LoaderActionWriteUcChunk = 37,
  LoaderActionWriteFpgaChunk = 38,
  LoaderActionEndUcWrite = 39,
  LoaderActionEndFpgaWrite = 40,
  LoaderActionVerifyUcChunk = 41,
  LoaderActionVerifyFpgaChunk = 48,
  LoaderActionCreateRestorePoint = 50,
  LoaderActionRestorePoint = 51,
};
const char* LoaderCodeName(uint32_t code);

constexpr size_t kMaxChunk = 350;
constexpr size_t kConfigSize = 256;
constexpr size_t kInfoSize = 192;
// Loader state word: low 16 bits the state, high 16 bits a detail value.
constexpr uint32_t kLoaderFinished = 1;
constexpr uint32_t kLoaderBusy = 2;

// One event of an EVENT_CMD (16 bytes).
constexpr size_t kEventSize = 16;

}  // namespace GvcpWire
