// Boot announcement.
#include "TqApi/gige/TqBootAnnouncement.h"

#include <cstring>

#include "TqApi/gige/TqByteOrder.h"
#include "TqApi/gige/TqGvcpCodes.h"
#include "TqApi/gige/TqVendorPacket.h"

void ToNetworkOrder(uBootAnnouncement& announcement) {
  TqReorder(announcement.key);
  TqReorder(announcement.macHigh);
  TqReorder(announcement.macLow);
}
void ToHostOrder(uBootAnnouncement& announcement) {
  ToNetworkOrder(announcement);
}

bool ReadBootAnnouncement(std::span<const uint8_t> datagram, uGvcpCommandHeader& header,
                          uBootAnnouncement& announcement) {
  uGvcpCommandHeader h;
  if (!ReadCommandHeader(datagram, h)) return false;
  if (h.key != GvcpKey || h.command != GvcpCode::BOOT_ANNOUNCE ||
      h.length + GvcpHeaderSize != datagram.size())
    return false;
  // A length that agrees with the datagram but is too short for the MAC
  // would leave the announcement half read.
  if (h.length < BootAnnouncementSize) return false;
  uBootAnnouncement a;
  std::memcpy(&a, datagram.data() + GvcpHeaderSize, BootAnnouncementSize);
  ToHostOrder(a);
  if (a.key != loaderSignature) return false;
  header = h;
  announcement = a;
  return true;
}
