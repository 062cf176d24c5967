// IPv4 addresses, subnet masks and MACs as the user types them: reading,
// writing and the checks that say, in a sentence, why a setting cannot be
// given to a camera. Addresses are in network byte order, as the library
// takes them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

using tMac = std::array<uint8_t, 6>;

class CAddressCheck {
 public:
  // Exactly four decimal numbers 0..255 joined by dots ("169.254.1.1").
  static bool ParseAddress(const std::string& text, uint32_t& address);
  static std::string AddressText(uint32_t address);
  // Six two-digit hex bytes joined by ':' or '-', either case.
  static bool ParseMac(const std::string& text, tMac& mac);
  // "02:54:51:00:00:01", lower case: the form TqCameraForceIP takes.
  static std::string MacText(const tMac& mac);
  // The low 24 bits of a MAC: a device's unique id.
  static uint32_t UniqueIdOf(const tMac& mac);

  // One bits first, then zero bits only; 0.0.0.0 and 255.255.255.255 leave no
  // room for a host and are refused too.
  static bool IsSubnetMask(uint32_t mask);
  static int PrefixLength(uint32_t mask);
  static bool SameSubnet(uint32_t a, uint32_t b, uint32_t mask);

  // The camera library's rule for a persistent address or gateway: class A
  // 1 to 126, class B with a second number 1 to 254, class C with a third
  // number 1 to 254. Empty when the address passes, else why not.
  static std::string LibraryRuleProblem(uint32_t address);

  // Checks an address, mask and gateway (0: none) for a camera; empty when
  // they may be given, else the sentence for the user. `libraryRule` adds the
  // camera library's rule (persistent settings, where the library applies it).
  static std::string SettingProblem(const std::string& addressText, const std::string& maskText,
                                    const std::string& gatewayText, bool libraryRule);
};
