// The port map as a map: entries keyed by MAC in bytewise order, positions,
// removal and the cursor contract (StatusOk while positioned, StatusNoMore at
// the end).
#include <gtest/gtest.h>

#include <vector>

#include "TqApi/gige/cTqPortMap.h"

namespace {

// kA sorts before kB because their fifth bytes are 00 and 01. kC sorts last because its first byte
// is 0x10.
const uMacAddress kA = uMacAddress::FromWords(0x0254, 0x51000001);
const uMacAddress kB = uMacAddress::FromWords(0x0254, 0x51000100);
const uMacAddress kC = uMacAddress::FromWords(0x1000, 0x00000000);

TEST(PortMap, EntriesAreCreatedZeroAndKeptInMacOrder) {
  cTqPortMap map;
  ASSERT_EQ(map.status, 0u);
  EXPECT_EQ(map.Count(), 0);
  EXPECT_FALSE(map.Exists(kA));

  // Indexing by MAC creates a zeroed entry when the key is absent. Keys are inserted out of order
  // to show that positions follow key order.
  map[kC].signature = 3;
  auto& b = map[kB];
  EXPECT_EQ(b.port, nullptr);
  EXPECT_EQ(b.signature, 0u);
  EXPECT_EQ(b.broadcast.address, 0u);
  EXPECT_EQ(b.broadcast.port, 0u);
  b.signature = 2;
  map[kA].signature = 1;
  // The reference taken before kA was inserted still names kB's entry.
  EXPECT_EQ(&map[kB], &b);  // the same entry, not a new one
  EXPECT_EQ(map.Count(), 3);
  EXPECT_TRUE(map.Exists(kB));

  // Indexing by position returns a pointer to the i-th entry in key order. Signatures 1, 2 and 3
  // follow kA, kB and kC.
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_NE(map[i], nullptr);
    EXPECT_EQ(map[i]->signature, i + 1);
  }
  // size_t{3} picks the position overload. Past the end, it returns nullptr.
  EXPECT_EQ(map[size_t{3}], nullptr);

  EXPECT_EQ(map.Remove(kB), 0u);
  EXPECT_EQ(map.Remove(kB), StatusNoDevice);
  EXPECT_FALSE(map.Exists(kB));
  EXPECT_EQ(map.Count(), 2);
  // Removal closes the gap, so position 1 now holds kC.
  EXPECT_EQ(map[size_t{1}]->signature, 3u);
}

TEST(PortMap, CursorWalksInKeyOrderAndEndsWith1010) {
  cTqPortMap map;
  cTqPortMap::uCursor cursor;
  EXPECT_EQ(map.Rewind(cursor), StatusNoMore);
  EXPECT_EQ(cursor.key, nullptr);
  EXPECT_EQ(cursor.value, nullptr);
  EXPECT_FALSE(map.IsCursorValid(cursor));
  EXPECT_EQ(map.Next(cursor), StatusNoMore);

  // Each signature holds its key's low word, so every value can be matched to its key during the
  // walk.
  for (const auto& mac : {kC, kA, kB}) map[mac].signature = mac.Low();
  std::vector<uMacAddress> seen;
  for (StatusCode s = map.Rewind(cursor); s == StatusOk; s = map.Next(cursor)) {
    ASSERT_TRUE(map.IsCursorValid(cursor));
    ASSERT_NE(cursor.key, nullptr);
    ASSERT_NE(cursor.value, nullptr);
    EXPECT_EQ(cursor.value->signature, cursor.key->Low());
    seen.push_back(*cursor.key);
  }
  EXPECT_EQ(seen, (std::vector<uMacAddress>{kA, kB, kC}));
  // Reaching the end clears both cursor pointers.
  EXPECT_FALSE(map.IsCursorValid(cursor));
  EXPECT_EQ(cursor.key, nullptr);
  EXPECT_EQ(cursor.value, nullptr);
  EXPECT_EQ(map.Next(cursor), StatusNoMore);  // stays at the end

  // Rewinding starts over.
  ASSERT_EQ(map.Rewind(cursor), StatusOk);
  EXPECT_EQ(*cursor.key, kA);
}

TEST(PortMap, TheMapIsItsOwnersLock) {
  cTqPortMap map;
  EXPECT_FALSE(map.IsLocked());
  EXPECT_EQ(map.Lock(), 0u);
  EXPECT_TRUE(map.IsLocked());
  EXPECT_EQ(map.Unlock(), 0u);
  EXPECT_FALSE(map.IsLocked());
}

}  // namespace
