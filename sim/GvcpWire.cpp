// Encoding and decoding of the control protocol's headers and fixed payloads for the
// simulated devices.
#include "sim/GvcpWire.h"

#include <algorithm>

namespace GvcpWire {

// Returns a string literal, or nullptr for any code without a case, so callers must check before
// printing.
const char* CodeName(uint16_t code) {
  switch (code) {
    case DiscoveryCmd:
      return "DISCOVERY_CMD";
    case DiscoveryAck:
      return "DISCOVERY_ACK";
    case PacketResendCmd:
      return "PACKETRESEND_CMD";
    case ReadRegCmd:
      return "READREG_CMD";
    case ReadRegAck:
      return "READREG_ACK";
    case WriteRegCmd:
      return "WRITEREG_CMD";
    case WriteRegAck:
      return "WRITEREG_ACK";
    case ReadMemCmd:
      return "READMEM_CMD";
    case ReadMemAck:
      return "READMEM_ACK";
    case WriteMemCmd:
      return "WRITEMEM_CMD";
    case WriteMemAck:
      return "WRITEMEM_ACK";
    case PendingAck:
      return "PENDING_ACK";
    case EventCmd:
      return "EVENT_CMD";
    case EventAck:
      return "EVENT_ACK";
    case EventDataCmd:
      return "EVENTDATA_CMD";
    case EventDataAck:
      return "EVENTDATA_ACK";
    case BootAnnounce:
      return "BOOT_ANNOUNCE";
    case VendorActionCmd:
      return "VENDOR_ACTION_CMD";
    case VendorActionAck:
      return "VENDOR_ACTION_ACK";
    case VendorStatusCmd:
      return "VENDOR_STATUS_CMD";
    case VendorStatusAck:
      return "VENDOR_STATUS_ACK";
    case IpConfigGetCmd:
      return "IPCONFIG_GET_CMD";
    case IpConfigGetAck:
      return "IPCONFIG_GET_ACK";
    case IpConfigSetCmd:
      return "IPCONFIG_SET_CMD";
    case IpConfigSetAck:
      return "IPCONFIG_SET_ACK";
    case PinholeCmd:
      return "PINHOLE_CMD";
    default:
      return nullptr;
  }
}

// Like CodeName, but for the loader command set carried in the vendor header's code field. Codes
// without a case give nullptr.
const char* LoaderCodeName(uint32_t code) {
  switch (code) {
    case LoaderQueryConfig:
      return "LoaderQueryConfig";
    case LoaderQueryState:
      return "LoaderQueryState";
    case LoaderQueryInfo:
      return "LoaderQueryInfo";
    case LoaderQueryFlashLock:
      return "LoaderQueryFlashLock";
    case LoaderActionOpen:
      return "LoaderActionOpen";
    case LoaderActionClose:
      return "LoaderActionClose";
    case LoaderActionSetConfig:
      return "LoaderActionSetConfig";
    case LoaderActionErase:
      return "LoaderActionErase";
    case LoaderActionBeginTransfer:
      return "LoaderActionBeginTransfer";
    case LoaderActionWriteUcChunk:
      return "LoaderActionWriteUcChunk";
    case LoaderActionWriteFpgaChunk:
      return "LoaderActionWriteFpgaChunk";
    case LoaderActionEndUcWrite:
      return "LoaderActionEndUcWrite";
    case LoaderActionEndFpgaWrite:
      return "LoaderActionEndFpgaWrite";
    case LoaderActionVerifyUcChunk:
      return "LoaderActionVerifyUcChunk";
    case LoaderActionVerifyFpgaChunk:
      return "LoaderActionVerifyFpgaChunk";
    case LoaderActionCreateRestorePoint:
      return "LoaderActionCreateRestorePoint";
    case LoaderActionRestorePoint:
      return "LoaderActionRestorePoint";
    default:
      return nullptr;
  }
}

std::optional<CommandHeader> CommandHeader::Decode(std::span<const uint8_t> datagram) {
  // A datagram is accepted only if it has at least 8 bytes and byte 0 is kCommandKey. The length
  // field is returned as sent and is not compared with the datagram's real size.
  if (datagram.size() < kHeaderSize || datagram[0] != kCommandKey) return std::nullopt;
  CommandHeader h;
  h.flags = datagram[1];
  h.command = Get16(&datagram[2]);
  h.length = Get16(&datagram[4]);
  h.requestId = Get16(&datagram[6]);
  return h;
}

// Writes exactly kHeaderSize bytes, so `out` must have room for 8.
void CommandHeader::Encode(uint8_t* out) const {
  out[0] = kCommandKey;
  out[1] = flags;
  Put16(out + 2, command);
  Put16(out + 4, length);
  Put16(out + 6, requestId);
}

// Acknowledges carry no key byte, so any 8 or more bytes decode. The status comes first.
std::optional<AckHeader> AckHeader::Decode(std::span<const uint8_t> datagram) {
  if (datagram.size() < kHeaderSize) return std::nullopt;
  AckHeader h;
  h.status = Get16(&datagram[0]);
  h.acknowledge = Get16(&datagram[2]);
  h.length = Get16(&datagram[4]);
  h.ackId = Get16(&datagram[6]);
  return h;
}

void AckHeader::Encode(uint8_t* out) const {
  Put16(out, status);
  Put16(out + 2, acknowledge);
  Put16(out + 4, length);
  Put16(out + 6, ackId);
}

// The length field is payload.size() cut to 16 bits. Example: a 4-byte payload gives a 12-byte
// vector whose bytes 4..5 read 0x0004.
std::vector<uint8_t> BuildCommand(uint8_t flags, uint16_t command, uint16_t requestId,
                                  std::span<const uint8_t> payload) {
  std::vector<uint8_t> out(kHeaderSize + payload.size());
  CommandHeader{flags, command, uint16_t(payload.size()), requestId}.Encode(out.data());
  std::copy(payload.begin(), payload.end(), out.begin() + kHeaderSize);
  return out;
}

// Same layout as BuildCommand, with the status and acknowledge code taking the key, flags and
// command fields' places.
std::vector<uint8_t> BuildAck(uint16_t status, uint16_t acknowledge, uint16_t ackId,
                              std::span<const uint8_t> payload) {
  std::vector<uint8_t> out(kHeaderSize + payload.size());
  AckHeader{status, acknowledge, uint16_t(payload.size()), ackId}.Encode(out.data());
  std::copy(payload.begin(), payload.end(), out.begin() + kHeaderSize);
  return out;
}

// Needs at least 16 bytes. Bytes 4..5 are skipped here and written as zero by Encode, the MAC sits
// at 6..11 and the code at 12..15.
std::optional<VendorHeader> VendorHeader::Decode(std::span<const uint8_t> payload) {
  if (payload.size() < kSize) return std::nullopt;
  VendorHeader h;
  h.key = Get32(&payload[0]);
  h.mac.high = Get16(&payload[6]);
  h.mac.low = Get32(&payload[8]);
  h.code = Get32(&payload[12]);
  return h;
}

void VendorHeader::Encode(uint8_t* out) const {
  Put32(out, key);
  Put16(out + 4, 0);
  Put16(out + 6, mac.high);
  Put32(out + 8, mac.low);
  Put32(out + 12, code);
}

// The payload must be exactly 40 bytes, not at least 40. Bytes 0..1 are reserved and ignored.
std::optional<IpConfig> IpConfig::Decode(std::span<const uint8_t> payload) {
  if (payload.size() != kSize) return std::nullopt;
  IpConfig c;
  c.mac.high = Get16(&payload[2]);
  c.mac.low = Get32(&payload[4]);
  c.supportedModes = Get32(&payload[8]);
  c.modeBits = Get32(&payload[12]);
  c.currentIp = Get32(&payload[16]);
  c.currentMask = Get32(&payload[20]);
  c.currentGateway = Get32(&payload[24]);
  c.persistentIp = Get32(&payload[28]);
  c.persistentMask = Get32(&payload[32]);
  c.persistentGateway = Get32(&payload[36]);
  return c;
}

// Writes all 40 bytes, with the reserved leading pair as zero.
void IpConfig::Encode(uint8_t* out) const {
  Put16(out, 0);
  Put16(out + 2, mac.high);
  Put32(out + 4, mac.low);
  Put32(out + 8, supportedModes);
  Put32(out + 12, modeBits);
  Put32(out + 16, currentIp);
  Put32(out + 20, currentMask);
  Put32(out + 24, currentGateway);
  Put32(out + 28, persistentIp);
  Put32(out + 32, persistentMask);
  Put32(out + 36, persistentGateway);
}

}  // namespace GvcpWire
