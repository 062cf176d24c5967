// Address, mask and MAC texts, and the checks of an IP setting.
#include "cli/CAddressCheck.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdio>

namespace {

// The bytes of a network-order address, first byte first.
std::array<uint8_t, 4> Bytes(uint32_t address) {
  const uint32_t host = ntohl(address);
  return {uint8_t(host >> 24), uint8_t(host >> 16), uint8_t(host >> 8), uint8_t(host)};
}

// The value of one hexadecimal digit in either case, or -1 for any other character, which ParseMac
// takes as failure.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Each part is one to three digits, and the loop stops after three, so "1234.0.0.0" leaves pos on
// '4' where a dot is wanted and fails; "256" fails the range test, "1..2.3" the empty-part test,
// and text after the fourth part fails at the end. Leading zeros pass ("010" reads as 10). Parts
// build up in host order and become network order only at the end, so address is untouched on
// failure.
bool CAddressCheck::ParseAddress(const std::string& text, uint32_t& address) {
  uint32_t host = 0;
  size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= text.size() || text[pos] != '.') return false;
      ++pos;
    }
    const size_t start = pos;
    uint32_t value = 0;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])) &&
           pos - start < 3) {
      value = value * 10 + uint32_t(text[pos] - '0');
      ++pos;
    }
    if (pos == start || value > 255) return false;
    host = (host << 8) | value;
  }
  if (pos != text.size()) return false;
  address = htonl(host);
  return true;
}

std::string CAddressCheck::AddressText(uint32_t address) {
  const auto b = Bytes(address);
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return text;
}

// The separator is taken from the third character and every later one must match it, so
// "02:54-51:00:00:01" fails. Bytes are stored as they are read, so after a failure mac may already
// hold some new bytes.
bool CAddressCheck::ParseMac(const std::string& text, tMac& mac) {
  if (text.size() != 17) return false;
  const char separator = text[2];
  if (separator != ':' && separator != '-') return false;
  for (size_t i = 0; i < 6; ++i) {
    const size_t at = i * 3;
    if (i > 0 && text[at - 1] != separator) return false;
    const int high = HexDigit(text[at]);
    const int low = HexDigit(text[at + 1]);
    if (high < 0 || low < 0) return false;
    mac[i] = uint8_t(high * 16 + low);
  }
  return true;
}

std::string CAddressCheck::MacText(const tMac& mac) {
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                mac[4], mac[5]);
  return text;
}

// Bytes 3 to 5 become bits 23 to 0: 02:54:51:0a:0b:0c gives 0x0A0B0C, which is 658188.
uint32_t CAddressCheck::UniqueIdOf(const tMac& mac) {
  return (uint32_t(mac[3]) << 16) | (uint32_t(mac[4]) << 8) | mac[5];
}

bool CAddressCheck::IsSubnetMask(uint32_t mask) {
  const uint32_t host = ntohl(mask);
  if (host == 0 || host == 0xFFFFFFFFu) return false;
  // Ones first: inverting gives zeros then ones, and such a value plus one
  // is a power of two.
  const uint32_t inverted = ~host;
  return (inverted & (inverted + 1)) == 0;
}

int CAddressCheck::PrefixLength(uint32_t mask) {
  return __builtin_popcount(ntohl(mask));
}

// AND works byte by byte, so the values compare correctly while all three stay in network order.
bool CAddressCheck::SameSubnet(uint32_t a, uint32_t b, uint32_t mask) {
  return (a & mask) == (b & mask);
}

std::string CAddressCheck::LibraryRuleProblem(uint32_t address) {
  const auto b = Bytes(address);
  const std::string text = AddressText(address);
  if (b[0] == 0) return text + " starts with 0, which no host address does.";
  if (b[0] == 127)
    return text + " is a loopback address (127.x.x.x), which stays inside a computer.";
  if (b[0] >= 224) return text + " is a multicast or reserved address (224 and above).";
  if (b[0] >= 128 && b[0] <= 191 && (b[1] == 0 || b[1] == 255))
    return text +
           " is refused by the camera library: in a class B address (128 to 191) the second "
           "number must be 1 to 254.";
  // First numbers of 224 and above have already returned, so this test sees only 192 to 223; class
  // A 1 to 126 always passes.
  if (b[0] >= 192 && (b[2] == 0 || b[2] == 255))
    return text +
           " is refused by the camera library: in a class C address (192 to 223) the third "
           "number must be 1 to 254.";
  return "";
}

std::string CAddressCheck::SettingProblem(const std::string& addressText,
                                          const std::string& maskText,
                                          const std::string& gatewayText, bool libraryRule) {
  uint32_t address = 0;
  uint32_t mask = 0;
  uint32_t gateway = 0;
  if (!ParseAddress(addressText, address))
    return "'" + addressText +
           "' is not an IPv4 address: write four numbers 0 to 255 joined by dots, like "
           "169.254.1.1.";
  if (!ParseAddress(maskText, mask))
    return "'" + maskText +
           "' is not a subnet mask: write four numbers joined by dots, like 255.255.0.0.";
  if (!IsSubnetMask(mask))
    return maskText +
           " is not a usable subnet mask: its one bits must come first and leave room for "
           "hosts, like 255.255.0.0 or 255.255.255.0.";
  if (!gatewayText.empty() && !ParseAddress(gatewayText, gateway))
    return "'" + gatewayText +
           "' is not a gateway address: write four numbers 0 to 255 joined by dots, or leave "
           "the gateway out.";

  // Classes B and C are the library's own rule; the rest holds for any host.
  auto hostProblem = [libraryRule](uint32_t value) {
    const auto b = Bytes(value);
    // With libraryRule false, first numbers 128 to 223 skip LibraryRuleProblem, whose only
    // findings for them are the class B and C rules; 0, 127 and 224 and above are refused either
    // way.
    const bool onlyLibraryRule = b[0] >= 128 && b[0] < 224;
    return onlyLibraryRule && !libraryRule ? std::string() : LibraryRuleProblem(value);
  };
  if (const std::string problem = hostProblem(address); !problem.empty()) return problem;
  const uint32_t hostPart = address & ~mask;
  if (hostPart == 0)
    return addressText + " is the network address of " + AddressText(address & mask) + "/" +
           std::to_string(PrefixLength(mask)) + ", not a host address.";
  if (hostPart == (~mask))
    return addressText + " is the broadcast address of " + AddressText(address & mask) + "/" +
           std::to_string(PrefixLength(mask)) + ", not a host address.";
  if (gateway != 0) {
    if (const std::string problem = hostProblem(gateway); !problem.empty())
      return "The gateway " + problem;
    // The order decides which sentence the user sees when several rules fail: the gateway's class
    // rule, then its subnet, then sameness with the address.
    if (!SameSubnet(address, gateway, mask))
      return "The gateway " + gatewayText + " is outside the subnet " +
             AddressText(address & mask) + "/" + std::to_string(PrefixLength(mask)) +
             " of the address: a camera reaches only a gateway in its own subnet.";
    if (gateway == address) return "The gateway cannot be the camera's own address.";
  }
  return "";
}
