// The naming rules of a scan: which of the device's texts gives its display
// name, its model and its part. Each case has every text the rule could take
// set and different, so a rule that took them in another order names the
// device otherwise.
#include <gtest/gtest.h>

#include <cstring>

#include "TqApi/registry/TqDeviceText.h"

namespace {

struct uNameCase {
  const char* what;
  const char* user;   // copied into a 16-byte field, zero-padded
  const char* maker;  // copied into a 48-byte field, zero-padded
  size_t makerLength;  // 48, or 0 where the maker text is left out of the choice
  const char* model;
  const char* displayName;
};

TEST(DeviceNameRuleTest, DisplayNameIsUserNameElseMakerTextElseModel) {
  const uNameCase cases[] = {
      {"user name first", "Line 3", "Maker|01-1234B|more", 48, "VG-2152", "Line 3"},
      {"maker text before the model", "", "Maker|01-1234B|more", 48, "VG-2152", "Maker"},
      {"model last", "", "", 48, "VG-2152", "VG-2152"},
      {"maker text left out", "", "Maker|01-1234B|more", 0, "VG-2152", "VG-2152"},
      {"user name over a left-out maker text", "Line 3", "Maker|01-1234B", 0, "VG-2152",
       "Line 3"},
      {"maker text without bar, cut at 31", "",
       "A maker text far longer than thirty-one characters", 48, "VG-2152",
       "A maker text far longer than th"},
      {"maker text with an empty name", "", "|01-1234B|more", 48, "VG-2152", ""},
      {"nothing at all", "", "", 48, "", ""},
  };
  for (const auto& c : cases) {
    char user[16] = {};
    std::strncpy(user, c.user, sizeof user);
    char maker[48] = {};
    std::strncpy(maker, c.maker, sizeof maker);
    char out[32];
    std::memset(out, 0xEE, sizeof out);
    DisplayNameText(user, sizeof user, maker, c.makerLength, c.model, out, sizeof out);
    EXPECT_STREQ(out, c.displayName) << c.what;
    for (size_t i = std::strlen(out); i < sizeof out; ++i)
      EXPECT_EQ(out[i], '\0') << c.what << ": the field is zero past the name, byte " << i;
  }
}

TEST(DeviceNameRuleTest, UserNameIsReadWithinItsField) {
  // Sixteen characters without a NUL: all sixteen, nothing after them.
  char fields[32];
  std::memcpy(fields, "ABCDEFGHIJKLMNOPdo not read this", sizeof fields);
  char out[32];
  DisplayNameText(fields, 16, "", 0, "VG-2152", out, sizeof out);
  EXPECT_STREQ(out, "ABCDEFGHIJKLMNOP");
  // A name ends at its NUL: what follows in the field is not the name's.
  std::memcpy(fields, "AB\0garbage", 10);
  std::memset(out, 0xEE, sizeof out);
  DisplayNameText(fields, 16, "", 0, "VG-2152", out, sizeof out);
  EXPECT_STREQ(out, "AB");
  EXPECT_EQ(out[3], '\0');
}

struct uModelCase {
  const char* what;
  const char* maker;
  const char* model;
  const char* modelName;
  const char* partString;
};

TEST(DeviceNameRuleTest, ModelAndPartComeFromMakerTextElseModelAndPartNumbers) {
  // The part numbers are always 02-2152A: a part from them shows the rule
  // took the numbers, not the maker text.
  const uModelCase cases[] = {
      {"maker text first", "Maker|01-1234B|more", "VG-2152", "Maker", "01-1234B"},
      {"maker text without more", "Maker|01-1234B", "VG-2152", "Maker", "01-1234B"},
      {"no maker text", "", "VG-2152", "VG-2152", "02-2152A"},
      {"maker text without bar has no part", "Maker", "VG-2152", "Maker", ""},
      {"maker text with an empty name", "|01-1234B|more", "VG-2152", "", "01-1234B"},
  };
  for (const auto& c : cases) {
    char maker[48] = {};
    std::strncpy(maker, c.maker, sizeof maker);
    char model[32];
    char part[32];
    ModelAndPartText(maker, sizeof maker, c.model, 2, 2152, 'A', model, sizeof model, part,
                     sizeof part);
    EXPECT_STREQ(model, c.modelName) << c.what;
    EXPECT_STREQ(part, c.partString) << c.what;
  }
}

TEST(DeviceNameRuleTest, DiscoveryModelIsCutBeforeParenthesisWithinSixteen) {
  const struct {
    const char* modelName;  // the discovery data's 32-byte field
    const char* model;
  } cases[] = {
      {"VG-2152 (GigE)", "VG-2152"},
      {"VG-2152", "VG-2152"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "ABCDEFGHIJKLMNOP"},
      {"", ""},
  };
  for (const auto& c : cases) {
    uDiscoveryData data{};
    std::strncpy(data.modelName, c.modelName, sizeof data.modelName);
    char out[DiscoveryModelTextSize];
    DiscoveryModelText(data, out, sizeof out);
    EXPECT_STREQ(out, c.model) << c.modelName;
  }
}

}  // namespace
