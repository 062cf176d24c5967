// Device selectors: what each text is read as, the texts refused with a
// sentence, and which devices a selector matches.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "cli/CDeviceSelector.h"

namespace {

using tKind = CDeviceSelector::tKind;

// Each text must parse to the given kind, describe itself in a normalised form, and keep its
// original text.
TEST(DeviceSelectorTest, TextsAndWhatTheyAreReadAs) {
  struct tCase {
    const char* text;
    tKind kind;
    const char* described;
  };
  // Numbers are unique ids up to 0xFFFFFF, in decimal or 0x/0X hex, and are described as six
  // uppercase hex digits (0x2a gives 0x00002A). MACs take colons or dashes and are described with
  // colons in lowercase. Other texts are serials, such as cam-left.
  const tCase cases[] = {
      {"1", tKind::UniqueId, "unique id 0x000001"},
      {"16777215", tKind::UniqueId, "unique id 0xFFFFFF"},
      {"0x2a", tKind::UniqueId, "unique id 0x00002A"},
      {"0X00002A", tKind::UniqueId, "unique id 0x00002A"},
      {"02-2152A-00042", tKind::Serial, "serial 02-2152A-00042"},
      {"cam-left", tKind::Serial, "serial cam-left"},
      {"02:54:51:00:00:01", tKind::Mac, "MAC 02:54:51:00:00:01"},
      {"02-54-51-AA-00-01", tKind::Mac, "MAC 02:54:51:aa:00:01"},
      {"169.254.1.1", tKind::Address, "address 169.254.1.1"},
  };
  for (const tCase& c : cases) {
    CDeviceSelector selector;
    std::string error;
    ASSERT_TRUE(CDeviceSelector::Parse(c.text, selector, error)) << c.text << ": " << error;
    EXPECT_EQ(selector.Kind(), c.kind) << c.text;
    EXPECT_EQ(selector.Describe(), c.described);
    EXPECT_EQ(selector.Text(), c.text);
  }
}

// Parse returns false and fills error. 16777216 is one past 0xFFFFFF, and 99999999999 gets the
// same range sentence although it is beyond 32 bits.
TEST(DeviceSelectorTest, MalformedTextsAreRefusedWithASentence) {
  struct tCase {
    const char* text;
    const char* says;
  };
  const tCase cases[] = {
      {"", "empty"},
      {"0xZZ", "hex digits"},
      {"0x1000000", "up to 0xFFFFFF"},
      {"16777216", "up to 16777215"},
      {"99999999999", "up to 16777215"},
      {"02:54:51:00:00", "not a MAC"},
      {"02:54:51:00:00:0g", "not a MAC"},
      {"169.254.1", "not an IPv4 address"},
      {"169.254.1.256", "not an IPv4 address"},
      {"1..2.3", "not an IPv4 address"},
  };
  for (const tCase& c : cases) {
    CDeviceSelector selector;
    std::string error;
    EXPECT_FALSE(CDeviceSelector::Parse(c.text, selector, error)) << c.text;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.text << ": " << error;
  }
}

TEST(DeviceSelectorTest, WhichDevicesMatch) {
  const tMac mac{0x02, 0x54, 0x51, 0x00, 0x00, 0x07};
  // The camera knows all four identities, and the last byte of its MAC equals its unique id 7.
  const tDeviceIdentity camera{7, "02-2152A-00048", mac, inet_addr("169.254.1.7")};
  // A boot loader: neither MAC nor address is known.
  const tDeviceIdentity loader{9, "02-2152A-00050", std::nullopt, std::nullopt};
  struct tCase {
    const char* text;
    bool camera;
    bool loader;
  };
  // Serials match whole and in either case. A known MAC must be equal as a whole, while an unknown
  // MAC is compared by its low 24 bits, so 00:00:09 gives 9 and matches the loader. An address
  // never matches a device whose address is unknown.
  const tCase cases[] = {
      {"7", true, false},
      {"0x000009", false, true},
      {"02-2152a-00048", true, false},  // serial text in either case
      {"02-2152A-0004", false, false},  // no partial serials
      {"02:54:51:00:00:07", true, false},
      {"02:54:99:00:00:07", false, false},  // a known MAC must be equal as a whole
      {"02:54:51:00:00:09", false, true},   // an unknown MAC: its low 24 bits are the id
      {"169.254.1.7", true, false},
      {"169.254.1.9", false, false},
  };
  for (const tCase& c : cases) {
    CDeviceSelector selector;
    std::string error;
    ASSERT_TRUE(CDeviceSelector::Parse(c.text, selector, error)) << c.text;
    EXPECT_EQ(selector.Matches(camera), c.camera) << c.text;
    EXPECT_EQ(selector.Matches(loader), c.loader) << c.text;
  }
}

}  // namespace
