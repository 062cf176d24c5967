// The vendor action and status commands that carry the boot loader's command
// set: a 16-byte vendor header (key, target MAC, code) and the action data or
// status reply behind it. What codes and data mean is the loader's business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "TqApi/gige/uMacAddress.h"
#include "TqApi/runtime/StatusCode.h"

// Opens every vendor payload and every boot announcement.
constexpr uint32_t loaderSignature = 0x0000A73C;

struct uVendorHeader {
  uint32_t key = loaderSignature;
  uint16_t reserved = 0;
  uint16_t macHigh = 0;  // target MAC
  uint32_t macLow = 0;
  uint32_t code = 0;  // action or status code; echoed (unchecked) in acknowledges
};
constexpr size_t VendorHeaderSize = 16;
static_assert(sizeof(uVendorHeader) == VendorHeaderSize);
// Action data that fits behind the header in one payload.
constexpr size_t VendorActionMaxData = 524;

void ToNetworkOrder(uVendorHeader& header);
void ToHostOrder(uVendorHeader& header);

// VENDOR_ACTION_CMD: header + data (0..524 bytes); 0 when it does not fit.
size_t BuildVendorActionCommand(std::span<uint8_t> out, uint8_t flags, uint16_t requestId,
                                const uMacAddress& target, uint32_t action,
                                std::span<const uint8_t> data);
// VENDOR_STATUS_CMD: header only.
size_t BuildVendorStatusCommand(std::span<uint8_t> out, uint8_t flags, uint16_t requestId,
                                const uMacAddress& target, uint32_t statusCode);

// A vendor acknowledge's payload checked against what the requester expects:
// StatusOk when it fits, StatusSizeOutOfRange for a wrong length,
// StatusUnexpected for a wrong key or MAC. An action acknowledge is 16 +
// `replySize` bytes, or empty when no reply is expected; a status acknowledge
// is always 16 + `replySize` bytes. On StatusOk `reply` is the data behind
// the header (empty for an empty acknowledge).
StatusCode CheckVendorActionAck(std::span<const uint8_t> payload, size_t replySize,
                                const uMacAddress& camera, std::span<const uint8_t>& reply);
StatusCode CheckVendorStatusAck(std::span<const uint8_t> payload, size_t replySize,
                                const uMacAddress& camera, std::span<const uint8_t>& reply);
