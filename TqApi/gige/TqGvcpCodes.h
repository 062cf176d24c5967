// Command and acknowledge codes of the control protocol: the GigE Vision
// standard codes under their standard names, and the vendor codes of the
// cameras and their boot loaders under the names this library gives them.
#pragma once

#include <cstdint>

namespace GvcpCode {

constexpr uint16_t DISCOVERY_CMD = 0x0002;
constexpr uint16_t DISCOVERY_ACK = 0x0003;
constexpr uint16_t PACKETRESEND_CMD = 0x0040;  // never acknowledged
constexpr uint16_t READREG_CMD = 0x0080;
constexpr uint16_t READREG_ACK = 0x0081;
constexpr uint16_t WRITEREG_CMD = 0x0082;
constexpr uint16_t WRITEREG_ACK = 0x0083;
constexpr uint16_t READMEM_CMD = 0x0084;
constexpr uint16_t READMEM_ACK = 0x0085;
constexpr uint16_t WRITEMEM_CMD = 0x0086;
constexpr uint16_t WRITEMEM_ACK = 0x0087;
// The standard's "pending" acknowledge; the library does not recognise it, so
// a command answered with it keeps being retransmitted.
constexpr uint16_t PENDING_ACK = 0x0089;
constexpr uint16_t EVENT_CMD = 0x00C0;
constexpr uint16_t EVENT_ACK = 0x00C1;
constexpr uint16_t EVENTDATA_CMD = 0x00C2;
constexpr uint16_t EVENTDATA_ACK = 0x00C3;

// Vendor commands.
constexpr uint16_t BOOT_ANNOUNCE = 0x8800;  // boot loader -> UDP port 3956, never answered
constexpr uint16_t VENDOR_ACTION_CMD = 0x8801;
constexpr uint16_t VENDOR_ACTION_ACK = 0x8802;
constexpr uint16_t VENDOR_STATUS_CMD = 0x8803;
constexpr uint16_t VENDOR_STATUS_ACK = 0x8804;
constexpr uint16_t IPCONFIG_GET_CMD = 0x9000;
constexpr uint16_t IPCONFIG_GET_ACK = 0x9001;
constexpr uint16_t IPCONFIG_SET_CMD = 0x9002;
constexpr uint16_t IPCONFIG_SET_ACK = 0x9003;
constexpr uint16_t PINHOLE_CMD = 0x9004;  // header only, never acknowledged

}  // namespace GvcpCode
