// The simulated flash behaves like NOR flash, and the boot loader's image check finds (or
// refuses) the image information block the way the devices must.
#include <gtest/gtest.h>

#include "sim/SimFlash.h"
#include "sim/SimImageInfo.h"
#include "tests/sim/SimTestPackets.h"

namespace {

using Area = SimFlash::Area;
using simtest::Bytes;

// The three sizes are the Uc area (64 KiB), the Fpga area (32 KiB) and the erase block (8 KiB), as
// the tests below bear out: an erase clipped to Fpga counts 4 blocks, and a plain image of 64 KiB
// + 4 is larger than the Uc area.
constexpr SimFlash::Geometry kSmall{64 * 1024, 32 * 1024, 8 * 1024};

// A failed read is recorded, but the zero-filled buffer is still returned, so the caller's
// comparison fails as well.
Bytes ReadBack(const SimFlash& f, Area a, uint32_t offset, uint32_t size) {
  Bytes b(size);
  EXPECT_TRUE(f.Read(a, offset, b));
  return b;
}

TEST(SimFlash, FreshFlashReadsErasedAndProgrammingOnlyClearsBits) {
  SimFlash f(kSmall, false);
  EXPECT_EQ(ReadBack(f, Area::Uc, 100, 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  ASSERT_TRUE(f.Program(Area::Uc, 100, Bytes{0xF0, 0x0F, 0xAA, 0x55}));
  // A second program over it without an erase gives the AND of both.
  ASSERT_TRUE(f.Program(Area::Uc, 100, Bytes{0x3C, 0x3C, 0xFF, 0x00}));
  // Each byte is the AND of both writes: 0xF0 & 0x3C = 0x30, 0x0F & 0x3C = 0x0C, 0xAA & 0xFF =
  // 0xAA, 0x55 & 0x00 = 0x00.
  EXPECT_EQ(ReadBack(f, Area::Uc, 100, 4), (Bytes{0x30, 0x0C, 0xAA, 0x00}));
  // Matches compares against what the flash holds, so data that could not be programmed over older
  // bits does not match.
  EXPECT_FALSE(f.Matches(Area::Uc, 100, Bytes{0x3C, 0x3C, 0xFF, 0x00}));
  // The other area is untouched.
  EXPECT_EQ(ReadBack(f, Area::Fpga, 100, 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(SimFlash, EraseCoversWholeBlocksFromTheStart) {
  SimFlash f(kSmall, false);
  const Bytes zeros(3 * 8192, 0);
  ASSERT_TRUE(f.Program(Area::Fpga, 0, zeros));
  // 1 byte still erases the whole first block; the rest stays.
  EXPECT_EQ(f.Erase(Area::Fpga, 1), 1u);
  // Byte 8191 is the last of block 0 and is erased; byte 8192 opens block 1 and keeps its zero.
  EXPECT_EQ(ReadBack(f, Area::Fpga, 8191, 2), (Bytes{0xFF, 0x00}));
  // 8193 bytes round up to 2 blocks (8192 + 1), so bytes 0 to 16383 read erased and 16384 does
  // not.
  EXPECT_EQ(f.Erase(Area::Fpga, 8193), 2u);
  EXPECT_EQ(ReadBack(f, Area::Fpga, 16383, 2), (Bytes{0xFF, 0x00}));
  // Counts beyond the area are clipped to it, 0 erases nothing.
  EXPECT_EQ(f.Erase(Area::Fpga, 0), 0u);
  // 1 << 30 bytes are clipped to the 32 KiB area, which is 4 blocks of 8 KiB; after that nothing
  // of the area is in use.
  EXPECT_EQ(f.Erase(Area::Fpga, 1u << 30), 4u);
  EXPECT_EQ(f.UsedLength(Area::Fpga), 0u);
}

TEST(SimFlash, AccessOutsideTheAreaFails) {
  SimFlash f(kSmall, false);
  Bytes two(2);
  // Two bytes from the last byte would run one past the end, so both the program and the read are
  // refused; the same two bytes one earlier fit exactly.
  EXPECT_FALSE(f.Program(Area::Fpga, 32 * 1024 - 1, Bytes{1, 2}));
  EXPECT_FALSE(f.Read(Area::Fpga, 32 * 1024 - 1, two));
  EXPECT_TRUE(f.Program(Area::Fpga, 32 * 1024 - 2, Bytes{1, 2}));
}

// The 10000-byte erase covers two 8 KiB blocks, and zeroing first programs exactly those 16384
// bytes.
TEST(SimFlash, ClearUcFirstPartsKeepOldDataUnlessZeroedFirst) {
  const Bytes image = simtest::Filler(10000, 3);
  struct Case {
    bool quirk;
    bool zeroFirst;
    bool erased;
  } cases[] = {{false, false, true}, {true, false, false}, {true, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "quirk " << c.quirk << " zeroFirst " << c.zeroFirst);
    SimFlash f(kSmall, c.quirk);
    ASSERT_TRUE(f.Program(Area::Uc, 0, image));
    if (c.zeroFirst) {
      ASSERT_TRUE(f.Program(Area::Uc, 0, Bytes(16384, 0)));
    }
    f.Erase(Area::Uc, 10000);
    EXPECT_EQ(ReadBack(f, Area::Uc, 0, 10000) == Bytes(10000, 0xFF), c.erased);
  }
  // The quirk belongs to the Uc area only.
  SimFlash f(kSmall, true);
  ASSERT_TRUE(f.Program(Area::Fpga, 0, image));
  f.Erase(Area::Fpga, 10000);
  EXPECT_EQ(ReadBack(f, Area::Fpga, 0, 10000), Bytes(10000, 0xFF));
}

TEST(SimFlash, ChecksumIsTheCommonCrc32AndCopiesAreIndependent) {
  SimFlash f(kSmall, false);
  const Bytes image = simtest::Filler(5000, 9);
  ASSERT_TRUE(f.Program(Area::Uc, 0, image));
  // The checksum runs over the area's bytes, so bytes past the programmed image count as erased
  // 0xFF.
  EXPECT_EQ(f.Crc32(Area::Uc, 5000), simtest::Crc32(image));
  Bytes withErased = image;
  withErased.resize(9000, 0xFF);
  EXPECT_EQ(f.Crc32(Area::Uc, 9000), simtest::Crc32(withErased));

  f.SetEnded(Area::Uc, 5000);
  // After the copy, the original is erased and its end mark cleared; the copy must keep both its
  // data and its end.
  SimFlash copy(f);
  f.Erase(Area::Uc, 1);
  f.ClearEnded(Area::Uc);
  EXPECT_EQ(copy.Crc32(Area::Uc, 5000), simtest::Crc32(image));
  EXPECT_EQ(copy.Ended(Area::Uc), 5000u);
  EXPECT_FALSE(f.Ended(Area::Uc));
}

SimFlash WithUc(const Bytes& image) {
  SimFlash f(kSmall, false);
  EXPECT_TRUE(f.Program(Area::Uc, 0, image));
  return f;
}

// Builds an image filled with 0x5A in which words at 132, 136 and 140 give the version parts, as
// the expected {1, 47, 20001} shows, and the word at 152 gives the declared size that Parse
// checks.
Bytes PlainImage(uint32_t declaredSize, uint32_t size) {
  Bytes b(size, 0x5A);
  // Writes a 32-bit value least significant byte first.
  auto put = [&b](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
  };
  put(0, 0x20004000);  // code starts with a stack pointer, never with 36
  put(132, 1);
  put(136, 47);
  put(140, 20001);
  put(152, declaredSize);
  return b;
}

TEST(SimImageInfo, FindsTheVersionOfBothImageForms) {
  auto chain = SimImageInfo::Parse(WithUc(simtest::UcImage(1, 54, 19654, 700, 1)));
  ASSERT_TRUE(chain);
  EXPECT_EQ(chain->Text(), "1.54.19654");
  auto plain = SimImageInfo::Parse(WithUc(PlainImage(600, 600)));
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, (SimFirmwareVersion{1, 47, 20001}));
}

TEST(SimImageInfo, RefusesWhatIsNoImage) {
  Bytes broken = simtest::UcImage(1, 54, 19654, 700, 1);
  broken.resize(400);  // the chain breaks off: the rest of the area reads erased
  struct Case {
    const char* what;
    Bytes image;
  } cases[] = {
      {"erased area", {}},
      {"zeroed area", Bytes(4096, 0)},
      {"chain cut short", broken},
      {"plain image declaring less than its block", PlainImage(163, 600)},
      {"plain image larger than the area", PlainImage(64 * 1024 + 4, 600)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case is programmed at offset 0 of Uc; the empty image programs nothing, which leaves
    // the whole area erased.
    EXPECT_FALSE(SimImageInfo::Parse(WithUc(c.image)));
  }
}

TEST(SimImageInfo, BuiltImagesParseBack) {
  SimFlash f(kSmall, false);
  ASSERT_TRUE(f.Program(Area::Uc, 0, SimImageInfo::BuildUcImage({2, 3, 4}, 1000, 7)));
  EXPECT_EQ(SimImageInfo::Parse(f), (SimFirmwareVersion{2, 3, 4}));
  // Version text needs exactly three parts, each wholly digits.
  EXPECT_EQ(SimFirmwareVersion::Parse("1.5.77"), (SimFirmwareVersion{1, 5, 77}));
  EXPECT_FALSE(SimFirmwareVersion::Parse("1.5"));
  EXPECT_FALSE(SimFirmwareVersion::Parse("1.5.7x"));
}

}  // namespace
