// The network functions: start-up of the socket layer, socket errors as
// statuses, and queries about the machine's network adapters. Every adapter
// query reads the system's interface list afresh and keeps no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "TqApi/gige/uMacAddress.h"
#include "TqApi/gige/uSocketAddress.h"
#include "TqApi/runtime/StatusCode.h"

// The cameras' control port: destination of every command, and the local
// port of the boot-announcement listener.
constexpr uint16_t GvcpPort = 3956;
// Default destination of discovery and of controllers without a device address.
constexpr uint32_t LimitedBroadcast = 0xFFFFFFFFu;

// Checks that the socket layer works (one UDP socket can be made);
// StatusNetworkFailure if not.
StatusCode NetStartup();
// Counterpart of NetStartup; nothing is kept open between them.
void NetShutdown();

// The last socket error (errno) of the calling thread as a status: bad address
// argument StatusArgument; destination required, family not supported,
// address not available, network unreachable StatusNoDevice; connection reset
// or refused (an ICMP port-unreachable came back) StatusConnectionReset;
// anything else StatusNetworkFailure.
StatusCode NetErrorToStatus();
StatusCode NetErrorToStatus(int error);

// Adapters are the interfaces of the system's list, in the order of their
// interface index (stable between queries). An adapter without a MAC
// (loopback, tunnels) is listed but never usable.
uint8_t AdapterCount();
// StatusNoDevice past the end, StatusNoResources without memory,
// StatusNetworkFailure if the list cannot be read.
StatusCode AdapterMacAt(uint8_t index, uMacAddress& mac);
// The adapter exists, has a MAC and an IPv4 address other than 0.0.0.0.
bool AdapterUsableAt(uint8_t index);
// An adapter with that MAC exists and has an IPv4 address other than 0.0.0.0.
bool AdapterHasAddress(const uMacAddress& mac);
// First IPv4 address (host order); StatusNoDevice when no adapter has that
// MAC or it has no IPv4 address, StatusNoResources without memory,
// StatusNetworkFailure if the list cannot be read.
StatusCode AdapterAddress(const uMacAddress& mac, uint32_t& address);
// First IPv4 address and its netmask (host order); StatusNoDevice when not
// found.
StatusCode AdapterSubnet(const uMacAddress& mac, uint32_t& address, uint32_t& mask);
// RFC 1071 checksum over address then mask as held in memory; 0 (with the
// failing status) when AdapterSubnet fails. Only compared with itself.
StatusCode AdapterSignature(const uMacAddress& mac, uint16_t& signature);
// Port 3956, address OR NOT mask; the limited broadcast when the adapter's
// subnet cannot be read.
uSocketAddress DirectedBroadcast(const uMacAddress& mac);
// The system's interface index; StatusNoDevice when no adapter has that MAC.
StatusCode AdapterIndex(const uMacAddress& mac, uint32_t& index);
// Nominal speed in bytes per second: 10, 100 and 1000 Mbit/s give 1 250 000,
// 12 500 000 and 125 000 000; any other speed leaves `bytesPerSecond` as it
// was. StatusNoDevice when no adapter has that MAC, StatusNetworkFailure
// when the speed cannot be read.
StatusCode AdapterLinkSpeed(const uMacAddress& mac, uint32_t& bytesPerSecond);
// The speed rule of AdapterLinkSpeed on its own.
uint32_t LinkSpeedBytesPerSecond(uint32_t megabitsPerSecond, uint32_t unchanged);
// The adapter through which the system routes to `destination` (host order):
// true with its MAC when the local address the system would send from belongs
// to an adapter with a MAC; false otherwise.
bool AdapterForDestination(uint32_t destination, uMacAddress& adapter);

// IPv4 socket address from host-order port and address; none for address 0.
std::optional<uSocketAddress> MakeAddress(uint16_t port, uint32_t address);
// Dotted text of a host-order address.
std::string AddressToText(uint32_t address);
// Host-order address of a dotted text; StatusArgument when the text is not
// one.
StatusCode TextToAddress(const char* text, uint32_t& address);
