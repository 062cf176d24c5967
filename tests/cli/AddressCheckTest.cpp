// Address, mask and MAC texts, and the sentences that refuse an IP setting.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "cli/CAddressCheck.h"

namespace {

TEST(AddressCheckTest, AddressTexts) {
  uint32_t address = 0;
  ASSERT_TRUE(CAddressCheck::ParseAddress("169.254.1.2", address));
  // ParseAddress stores the value in the byte order inet_addr returns, which is network order, so
  // the two can be compared directly and AddressText turns it back into the same dotted text.
  EXPECT_EQ(address, inet_addr("169.254.1.2"));
  EXPECT_EQ(CAddressCheck::AddressText(address), "169.254.1.2");
  // Each rejected text fails for one reason: too few or too many parts, a part above 255, a
  // trailing space, letters, a four-digit part, a sign, or an empty last part.
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.4 ", "a.b.c.d",
                          "1.2.3.0001", "-1.2.3.4", "1.2.3."})
    EXPECT_FALSE(CAddressCheck::ParseAddress(bad, address)) << bad;
}

TEST(AddressCheckTest, MasksAndMacs) {
  for (const char* good : {"255.0.0.0", "255.255.0.0", "255.255.255.252", "128.0.0.0"}) {
    EXPECT_TRUE(CAddressCheck::IsSubnetMask(inet_addr(good))) << good;
  }
  for (const char* bad : {"0.0.0.0", "255.255.255.255", "255.0.255.0", "0.255.255.255"}) {
    EXPECT_FALSE(CAddressCheck::IsSubnetMask(inet_addr(bad))) << bad;
  }
  EXPECT_EQ(CAddressCheck::PrefixLength(inet_addr("255.255.240.0")), 20);

  tMac mac{};
  // Hex digits may be upper or lower case when parsed, but MacText always writes them in lower
  // case.
  ASSERT_TRUE(CAddressCheck::ParseMac("02:54:51:AB:cd:0F", mac));
  EXPECT_EQ(CAddressCheck::MacText(mac), "02:54:51:ab:cd:0f");
  // The unique id is the last three bytes of the MAC: ab, cd and 0f give 0xABCD0F.
  EXPECT_EQ(CAddressCheck::UniqueIdOf(mac), 0xABCD0Fu);
  // A MAC is refused if it has five or seven groups, mixes separators, uses dotted groups, or
  // holds a non-hex digit.
  for (const char* bad : {"02:54:51:ab:cd", "02:54:51:ab:cd:0f:11", "02-54:51:ab:cd:0f",
                          "0254.51ab.cd0f", "02:54:51:ab:cd:0g"})
    EXPECT_FALSE(CAddressCheck::ParseMac(bad, mac)) << bad;
}

TEST(AddressCheckTest, SettingsAndTheirProblems) {
  struct tCase {
    const char* address;
    const char* mask;
    const char* gateway;
    bool libraryRule;
    const char* says;  // empty: accepted
  };
  const tCase cases[] = {
      {"169.254.1.2", "255.255.0.0", "", true, ""},
      {"169.254.1.2", "255.255.0.0", "169.254.0.1", true, ""},
      {"10.0.0.5", "255.0.0.0", "", true, ""},
      {"192.168.7.9", "255.255.255.0", "192.168.7.1", true, ""},
      {"169.254.1", "255.255.0.0", "", true, "is not an IPv4 address"},
      {"169.254.1.2", "255.255", "", true, "is not a subnet mask"},
      {"169.254.1.2", "255.0.255.0", "", true, "not a usable subnet mask"},
      {"169.254.1.2", "255.255.255.255", "", true, "not a usable subnet mask"},
      {"169.254.1.2", "255.255.0.0", "gateway", true, "is not a gateway address"},
      {"0.1.2.3", "255.0.0.0", "", true, "starts with 0"},
      {"127.0.0.1", "255.0.0.0", "", false, "loopback"},
      {"224.0.0.1", "255.255.255.0", "", false, "multicast"},
      {"172.0.5.1", "255.255.0.0", "", true, "second number must be 1 to 254"},
      {"172.0.5.1", "255.255.0.0", "", false, ""},  // forced addresses skip the class rule
      {"192.168.0.255", "255.255.0.0", "", true, "third number must be 1 to 254"},
      {"169.254.0.0", "255.255.0.0", "", true, "network address"},
      {"169.254.255.255", "255.255.0.0", "", true, "broadcast address"},
      {"169.254.1.2", "255.255.0.0", "10.0.0.1", true, "outside the subnet"},
      {"169.254.1.2", "255.255.0.0", "169.254.1.2", true, "own address"},
      {"169.254.1.2", "255.255.0.0", "255.1.1.1", true, "The gateway 255.1.1.1"},
  };
  for (const tCase& c : cases) {
    const std::string problem =
        CAddressCheck::SettingProblem(c.address, c.mask, c.gateway, c.libraryRule);
    if (std::string(c.says).empty()) {
      EXPECT_EQ(problem, "") << c.address << " " << c.mask << " " << c.gateway;
    } else {
      // Only a part of the sentence is matched, so a case can pin down the key words without
      // fixing the whole message.
      EXPECT_NE(problem.find(c.says), std::string::npos)
          << c.address << " " << c.mask << " " << c.gateway << ": " << problem;
    }
  }
}

}  // namespace
