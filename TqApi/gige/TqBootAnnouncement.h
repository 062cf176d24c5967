// The announcement a device's boot loader broadcasts to UDP port 3956 when
// the device starts; heard only while boot-loader capture is on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "TqApi/gige/TqGvcpHeaders.h"

// The payload (after the command header); bytes after it are ignored.
struct uBootAnnouncement {
  uint32_t key;  // loaderSignature
  uint16_t reserved;
  uint16_t macHigh;
  uint32_t macLow;
};
constexpr size_t BootAnnouncementSize = 12;
static_assert(sizeof(uBootAnnouncement) == BootAnnouncementSize);

void ToNetworkOrder(uBootAnnouncement& announcement);
void ToHostOrder(uBootAnnouncement& announcement);

// An announcement is taken only when the datagram holds a command header
// with key GvcpKey and command BOOT_ANNOUNCE, its length field + 8 equals the
// datagram size, the payload holds the whole announcement and opens with
// loaderSignature. On true both parts are in host order; the header's flags
// tell by BootAnnounceModeFlag how the loader wants its acknowledge requests
// flagged (clear: it expects its own flag, GvcpFlag::LoaderAckRequired).
bool ReadBootAnnouncement(std::span<const uint8_t> datagram, uGvcpCommandHeader& header,
                          uBootAnnouncement& announcement);

// Bit of the header's flags the capture records.
constexpr uint8_t BootAnnounceModeFlag = 0x10;
