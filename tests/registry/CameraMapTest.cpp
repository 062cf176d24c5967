// The camera map's records and the scanning text rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "TqApi/registry/TqDeviceText.h"
#include "TqApi/registry/cTqCameraMap.h"

namespace {

// Walks one map from empty through three records made by operator[] to removal and clearing, with
// cTqAutoLock holding the map throughout.
TEST(CameraMapTest, RecordsAreMadeZeroFilledAndWalkedInIdOrder) {
  cTqCameraMap map;
  cTqAutoLock lock(map);
  EXPECT_EQ(map.Count(), 0);
  cTqCameraMap::uCursor cursor;
  // On an empty map Rewind answers StatusNoMore and leaves the cursor's value null, so a walk loop
  // ends before its first step.
  EXPECT_EQ(map.Rewind(cursor), StatusNoMore);
  EXPECT_EQ(cursor.value, nullptr);

  // operator[] makes a missing record zero-filled, down to uniqueId, so the key is not written
  // into the record and the test sets uniqueId itself.
  uDeviceEntry& b = map[0x20];
  const uDeviceEntry zero{};
  EXPECT_EQ(std::memcmp(&b.config, &zero.config, sizeof b.config), 0);
  EXPECT_EQ(b.valid, 0u);
  EXPECT_EQ(b.uniqueId, 0u);
  EXPECT_EQ(b.camera, nullptr);
  EXPECT_EQ(b.seen, 0);
  // Keys go in as 0x20, 0x10, 0x30, so the walk below yielding 0x10, 0x20, 0x30 shows id order,
  // not insertion order.
  b.uniqueId = 0x20;
  map[0x10].uniqueId = 0x10;
  map[0x30].uniqueId = 0x30;
  EXPECT_EQ(&map[0x20], &b) << "an existing record is returned, not made again";
  EXPECT_EQ(map.Count(), 3);
  EXPECT_TRUE(map.Exists(0x30));
  EXPECT_FALSE(map.Exists(0x31));

  std::vector<uint32_t> keys;
  // Rewind starts the walk and Next steps it, each answering StatusOk while the cursor's key and
  // value point at a record; past the last one IsCursorValid reports StatusNoMore.
  for (StatusCode s = map.Rewind(cursor); s == StatusOk; s = map.Next(cursor)) {
    EXPECT_EQ(*cursor.key, cursor.value->uniqueId);
    keys.push_back(*cursor.key);
  }
  EXPECT_EQ(keys, (std::vector<uint32_t>{0x10, 0x20, 0x30}));
  EXPECT_EQ(map.IsCursorValid(cursor), StatusNoMore);

  // A second Remove of the same id finds nothing and answers StatusNoDevice rather than StatusOk.
  EXPECT_EQ(map.Remove(0x20), StatusOk);
  EXPECT_EQ(map.Remove(0x20), StatusNoDevice);
  map.Clear();
  EXPECT_EQ(map.Count(), 0);
}

// Both targets are filled with 0xEE first, so the checks show which bytes each copy writes:
// CopyInfoEx copies every text in full, while CopyListEntry cuts the 29-character name to its
// first 15 and a NUL and leaves the reserved bytes untouched.
TEST(CameraMapTest, ExtendedRecordIsOneBlockAndListEntryCutsTheName) {
  uDeviceEntry entry;
  entry.valid = 1;
  entry.uniqueId = 0xABCDEF;
  std::strcpy(entry.displayName, "A name that is longer than 16");
  std::strcpy(entry.modelName, "Model");
  std::strcpy(entry.partString, "01-1234B");
  std::strcpy(entry.serialString, "01-1234B-00042");
  std::strcpy(entry.deviceVersion, "1.50.20000");
  entry.permittedAccess = 6;
  entry.interfaceIndex = 3;
  entry.interfaceType = 2;
  entry.partNumber = 1234;
  entry.partVersion = 'B';

  tTqCameraInfoEx info;
  std::memset(&info, 0xEE, sizeof info);
  entry.CopyInfoEx(info);
  EXPECT_EQ(info.valid, 1u);
  EXPECT_EQ(info.uniqueId, 0xABCDEFu);
  EXPECT_STREQ(info.displayName, "A name that is longer than 16");
  EXPECT_STREQ(info.modelName, "Model");
  EXPECT_STREQ(info.partString, "01-1234B");
  EXPECT_STREQ(info.serialString, "01-1234B-00042");
  EXPECT_STREQ(info.deviceVersion, "1.50.20000");
  EXPECT_EQ(info.permittedAccess, 6u);
  EXPECT_EQ(info.interfaceIndex, 3u);
  EXPECT_EQ(info.interfaceType, 2u);

  tTqCameraListEntry list;
  std::memset(&list, 0xEE, sizeof list);
  entry.CopyListEntry(list);
  EXPECT_EQ(list.uniqueId, 0xABCDEFu);
  EXPECT_STREQ(list.serialString, "01-1234B-00042");
  EXPECT_EQ(list.partNumber, 1234u);
  EXPECT_EQ(list.partVersion, uint32_t('B'));
  EXPECT_EQ(list.permittedAccess, 6u);
  EXPECT_EQ(list.interfaceIndex, 3u);
  EXPECT_EQ(list.interfaceType, 2u);
  EXPECT_EQ(std::string(list.displayName), "A name that is ") << "15 characters and a NUL";
  for (uint8_t byte : list.reserved) EXPECT_EQ(byte, 0xEE) << "reserved bytes are not written";
}

struct uCutCase {
  const char* text;
  const char* beforeBar;
  const char* betweenBars;
};

// TextBeforeBar takes the text up to the first '|', or all of it without one; TextBetweenBars
// takes what follows the first bar up to a second bar or the end, and gives an empty text when
// there is no bar.
TEST(DeviceTextTest, ManufacturerInformationGivesModelAndPart) {
  const uCutCase cases[] = {
      {"Name|01-1234B|more", "Name", "01-1234B"},
      {"Name|01-1234B", "Name", "01-1234B"},
      {"Name without bar", "Name without bar", ""},
      {"|02-2152A|simulated", "", "02-2152A"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    char info[48] = {};
    std::strncpy(info, c.text, sizeof info);
    char out[32];
    // The 31 caps the characters taken before the bar: 48 'x' with no NUL give 31 of them.
    TextBeforeBar(info, sizeof info, 31, out, sizeof out);
    EXPECT_STREQ(out, c.beforeBar) << c.text;
    TextBetweenBars(info, sizeof info, out, sizeof out);
    EXPECT_STREQ(out, c.betweenBars) << c.text;
  }
  // Only the first 31 characters count, and a text without NUL is read no
  // further than its field.
  char full[48];
  std::memset(full, 'x', sizeof full);
  char out[48];
  TextBeforeBar(full, sizeof full, 31, out, sizeof out);
  EXPECT_EQ(std::string(out), std::string(31, 'x'));
}

// TextBeforeBlank stops at the first blank; TextBeforeParenthesis stops at '(' and drops the
// blanks and tab before it, so "Cam  \t(x)" gives "Cam"; a full 16-byte field without NUL gives
// all 16 characters.
TEST(DeviceTextTest, ModelNameCuts) {
  char model[16];
  std::memcpy(model, "VG-2152 (GigE)\0\0", 16);
  char out[32];
  TextBeforeBlank(model, sizeof model, out, sizeof out);
  EXPECT_STREQ(out, "VG-2152");
  TextBeforeParenthesis(model, sizeof model, out, sizeof out);
  EXPECT_STREQ(out, "VG-2152");
  std::memcpy(model, "ABCDEFGHIJKLMNOP", 16);  // 16 characters, no NUL
  TextBeforeBlank(model, sizeof model, out, sizeof out);
  EXPECT_STREQ(out, "ABCDEFGHIJKLMNOP");
  std::memcpy(model, "Cam  \t(x)\0\0\0\0\0\0\0", 16);
  TextBeforeParenthesis(model, sizeof model, out, sizeof out);
  EXPECT_STREQ(out, "Cam");
}

// Class 1, number 1234, version 'B' and serial 42 give "01-1234B-00042"; ParseSerialText reads it
// back, answering 4 fields read and storing the version as the letter's code, 66.
TEST(DeviceTextTest, SerialTextRoundTrip) {
  char out[32];
  SerialText(1, 1234, 'B', 42, out, sizeof out);
  EXPECT_STREQ(out, "01-1234B-00042");
  PartText(2, 2152, 'A', out, sizeof out);
  EXPECT_STREQ(out, "02-2152A");

  uint32_t partClass = 0, partNumber = 0, partVersion = 0, serial = 0;
  EXPECT_EQ(ParseSerialText("01-1234B-00042", 16, partClass, partNumber, partVersion, serial), 4);
  EXPECT_EQ(partClass, 1u);
  EXPECT_EQ(partNumber, 1234u);
  EXPECT_EQ(partVersion, 66u);
  EXPECT_EQ(serial, 42u);

  // A text that is not a serial leaves the fields it could not read alone.
  partClass = partNumber = partVersion = serial = 7;
  // "garbage" yields no field: the count is 0 and the 7s stay.
  EXPECT_EQ(ParseSerialText("garbage", 16, partClass, partNumber, partVersion, serial), 0);
  EXPECT_EQ(partClass, 7u);
  EXPECT_EQ(serial, 7u);
}

}  // namespace
