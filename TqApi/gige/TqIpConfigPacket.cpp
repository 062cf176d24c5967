// IP configuration packets.
#include "TqApi/gige/TqIpConfigPacket.h"

#include <cstring>

#include "TqApi/gige/TqByteOrder.h"
#include "TqApi/gige/TqGvcpCodes.h"
#include "TqApi/gige/TqGvcpHeaders.h"

// reserved and the six addresses are left untouched. Only the MAC halves, supportedModes and
// modeBits are held in host order in the program.
void ToNetworkOrder(uIpConfigPayload& payload) {
  TqReorder(payload.macHigh);
  TqReorder(payload.macLow);
  TqReorder(payload.supportedModes);
  TqReorder(payload.modeBits);
}
void ToHostOrder(uIpConfigPayload& payload) {
  ToNetworkOrder(payload);
}

size_t BuildIpConfigCommand(std::span<uint8_t> out, uint16_t command, uint8_t flags,
                            uint16_t requestId, const uIpConfigPayload& payload) {
  // Reordering a copy leaves the caller's host-order payload unchanged, so the same payload can be
  // sent again.
  uIpConfigPayload wire = payload;
  ToNetworkOrder(wire);
  // The 40 raw bytes become the payload, giving a 48-byte datagram. The result is 0 when `out`
  // holds fewer than 48 bytes.
  return BuildGvcpCommand(
      out, flags, command, requestId,
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&wire), IpConfigPayloadSize));
}

size_t BuildIpConfigGetCommand(std::span<uint8_t> out, uint8_t flags, uint16_t requestId,
                               const uMacAddress& target) {
  // The default member initialisers leave every field except the MAC at zero.
  uIpConfigPayload payload;
  payload.macHigh = target.High();
  payload.macLow = target.Low();
  return BuildIpConfigCommand(out, GvcpCode::IPCONFIG_GET_CMD, flags, requestId, payload);
}

size_t BuildIpSetByMacCommand(std::span<uint8_t> out, uint16_t requestId, const uMacAddress& target,
                              uint32_t ipNetworkOrder, uint32_t maskNetworkOrder,
                              uint32_t gatewayNetworkOrder) {
  uIpConfigPayload payload;
  payload.macHigh = target.High();
  payload.macLow = target.Low();
  payload.modeBits = IpSetByMacModeBits;
  payload.persistentIp = ipNetworkOrder;
  payload.persistentSubnetMask = maskNetworkOrder;
  payload.persistentGateway = gatewayNetworkOrder;
  // Unlike BuildIpConfigGetCommand, which takes its flags from the caller, this command always
  // uses AckRequired.
  return BuildIpConfigCommand(out, GvcpCode::IPCONFIG_SET_CMD, GvcpFlag::AckRequired, requestId,
                              payload);
}

StatusCode CheckIpConfigAck(std::span<const uint8_t> bytes, const uMacAddress& camera,
                            uIpConfigPayload& payload) {
  // Any other length is refused before the copy, so the memcpy never reads past `bytes`.
  if (bytes.size() != IpConfigPayloadSize) return StatusSizeOutOfRange;
  uIpConfigPayload p;
  std::memcpy(&p, bytes.data(), IpConfigPayloadSize);
  ToHostOrder(p);
  // The MAC is compared in host order against the same uMacAddress halves the builders use. On any
  // failure `payload` keeps its old value.
  if (p.macHigh != camera.High() || p.macLow != camera.Low()) return StatusUnexpected;
  payload = p;
  return StatusOk;
}
