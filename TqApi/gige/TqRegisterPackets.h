// Register and memory access: READREG, WRITEREG, READMEM and WRITEMEM
// commands with their limits, and the parts of their acknowledges the
// library reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// What fits in one 540-byte payload.
constexpr size_t ReadRegMaxCount = 135;   // 4 bytes per address
constexpr size_t WriteRegMaxCount = 67;   // 8 bytes per address/value pair
constexpr size_t ReadMemMaxCount = 536;   // the acknowledge echoes the 4-byte address
constexpr size_t WriteMemMaxSize = 536;   // after the 4-byte address
constexpr size_t ReadMemRequestSize = 8;  // address, reserved, count
constexpr size_t WriteRegAckSize = 4;     // reserved, index

// READREG_CMD of the addresses (host order); the datagram length, or 0 when
// the count is outside 1..135 or `out` is too small.
size_t BuildReadRegCommand(std::span<uint8_t> out, uint8_t flags, uint16_t requestId,
                           std::span<const uint32_t> addresses);
// READREG_ACK: copies the received values, still in network order as the
// requester wants them, into `values`; returns how many were copied: the
// values received, at most values.size(). Fewer than asked is an answer too.
size_t ReadRegAckValues(std::span<const uint8_t> payload, std::span<uint32_t> values);

// WRITEREG_CMD of address (host order) / value (network order, as the
// requester hands them) pairs; 0 when the count is outside 1..67.
size_t BuildWriteRegCommand(std::span<uint8_t> out, uint8_t flags, uint16_t requestId,
                            std::span<const uint32_t> addresses, std::span<const uint32_t> values);
// WRITEREG_ACK: the index field in host order; false when the payload is
// shorter than 4 bytes.
bool ReadWriteRegAckIndex(std::span<const uint8_t> payload, uint16_t& index);

// READMEM_CMD; 0 when count > 536.
size_t BuildReadMemCommand(std::span<uint8_t> out, uint8_t flags, uint16_t requestId,
                           uint32_t address, uint16_t count);
// READMEM_ACK: the echoed address (host order) and the data after it; false
// when the payload is shorter than the address.
bool ReadMemAckData(std::span<const uint8_t> payload, uint32_t& address,
                    std::span<const uint8_t>& data);

// WRITEMEM_CMD; 0 when the data is empty or longer than 536 bytes.
size_t BuildWriteMemCommand(std::span<uint8_t> out, uint8_t flags, uint16_t requestId,
                            uint32_t address, std::span<const uint8_t> data);
