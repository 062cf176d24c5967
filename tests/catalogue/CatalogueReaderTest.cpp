// The catalogue reader on small blobs put together field by field
// (CatalogueBlobs.h, independent of the reader's code): images located for both
// header versions, each validity rule, the end of the chain, record order, the
// text forms and the matching order.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "catalogue/CFirmwareCatalogue.h"
#include "catalogue/CatalogueBlobs.h"

using namespace blobs;

namespace {

// Reads the whole vector as one blob.
CFirmwareCatalogue ReadBlob(const Bytes& blob) {
  return CFirmwareCatalogue::Read(blob.data(), blob.size());
}

// Copies an image into Bytes so that EXPECT_EQ compares contents. A null pointer gives an empty
// vector instead of being read.
Bytes ImageOf(const unsigned char* data, std::size_t size) {
  return data == nullptr ? Bytes{} : Bytes(data, data + size);
}

// What the reader leaves for a bundle it judges invalid: no records, both images null with size 0,
// and the text of an all-zero version.
void ExpectEmptyBundle(const CFirmwareBundle& b) {
  EXPECT_FALSE(b.IsValid());
  EXPECT_TRUE(b.Models().empty());
  EXPECT_EQ(b.UcImage(), nullptr);
  EXPECT_EQ(b.UcImageSize(), 0u);
  EXPECT_EQ(b.FpgaImage(), nullptr);
  EXPECT_EQ(b.FpgaImageSize(), 0u);
  EXPECT_EQ(b.FirmwareVersionText(), "0.00.00");
}

}  // namespace

// --- Main paths -------------------------------------------------------------

TEST(CatalogueRead, PlainBundleGivesItsRecordsImagesAndVersion) {
  const Bytes uc = PlainUc(300, {1, 46, 17208});
  const Bytes fpga = Pattern(123, 0x99);
  const Bytes blob =
      Bundle(1, {Part(2, 2152, 'A', 0, "VG-1520M"), Part(6, 2310, 'B', 0, "VG-2310")}, uc, fpga);

  const auto cat = ReadBlob(blob);
  ASSERT_EQ(cat.Size(), 1u);
  const CFirmwareBundle& b = cat[0];
  ASSERT_TRUE(b.IsValid());
  EXPECT_EQ(b.HeaderVersion(), 1u);
  ASSERT_EQ(b.Models().size(), 2u);
  EXPECT_EQ(b.Models()[0].modelName, "VG-1520M");
  EXPECT_EQ(b.Models()[0].partClass, 2u);
  EXPECT_EQ(b.Models()[0].partNumber, 2152u);
  // The 'A' passed to Part is stored as its character code, 65.
  EXPECT_EQ(b.Models()[0].partVersion, 65u);
  EXPECT_FALSE(b.Models()[0].isVariant);
  EXPECT_EQ(b.Models()[1].modelName, "VG-2310");
  // The images must come out byte for byte as they were put in. That places the Uc image right
  // after the two 48-byte records and the FPGA image right after the Uc image.
  EXPECT_EQ(ImageOf(b.UcImage(), b.UcImageSize()), uc);
  EXPECT_EQ(ImageOf(b.FpgaImage(), b.FpgaImageSize()), fpga);
  const auto v = b.FirmwareVersion();
  EXPECT_EQ(v.versionMajor, 1u);
  EXPECT_EQ(v.versionMinor, 46u);
  EXPECT_EQ(v.versionBuild, 17208u);
  EXPECT_EQ(b.FirmwareVersionText(), "1.46.17208");
}

TEST(CatalogueRead, ChunkedBundleEndsItsUcImageAfterTheTerminator) {
  const Bytes uc = ChunkedUc({1, 54, 19654}, {100, 7, 33});
  const Bytes fpga = Pattern(77, 0x42);
  const Bytes blob = Bundle(2, {Part(50, 20000, 'C')}, uc, fpga);

  const auto cat = ReadBlob(blob);
  ASSERT_EQ(cat.Size(), 1u);
  const CFirmwareBundle& b = cat[0];
  ASSERT_TRUE(b.IsValid());
  EXPECT_EQ(b.HeaderVersion(), 2u);
  // The chunked image ends after the terminator: 44 for the information chunk (8-byte header and
  // 36-byte block), 3 × 8 for the data chunk headers, 100 + 7 + 33 = 140 data bytes, and 8 for the
  // terminator, 216 in all.
  EXPECT_EQ(b.UcImageSize(), 44u + 3 * 8 + 140 + 8);
  EXPECT_EQ(ImageOf(b.UcImage(), b.UcImageSize()), uc);
  EXPECT_EQ(ImageOf(b.FpgaImage(), b.FpgaImageSize()), fpga);
  EXPECT_EQ(b.FirmwareVersionText(), "1.54.19654");
}

TEST(CatalogueRead, InformationBlockIsTakenFromTheHeaderVersionsPosition) {
  // A version-1 image that also carries a decoy block at offset 8, and a
  // version-2 image whose bytes at offset 128 look like a block.
  Bytes plain = PlainUc(200, {1, 42, 100});
  const Bytes decoy = InfoBlock({7, 7, 7}, 0);
  // Offset 8 is where a version-2 image keeps its block, just after its first chunk header.
  // Reading the version-1 image there would give 7.07.07.
  std::memcpy(plain.data() + 8, decoy.data(), decoy.size());
  Bytes chunked = ChunkedUc({1, 50, 200}, {200});
  // The 200-byte data chunk makes this image 260 bytes long, so the decoy at 128 lies inside its
  // data.
  std::memcpy(chunked.data() + 128, decoy.data(), decoy.size());

  Bytes blob = Bundle(1, {Part(2, 1, 'A')}, plain, Pattern(10, 1));
  // Bundles follow one another in the blob, each reached through the previous one's totalLength.
  Append(blob, Bundle(2, {Part(2, 1, 'A')}, chunked, Pattern(10, 1)));
  const auto cat = ReadBlob(blob);
  ASSERT_EQ(cat.Size(), 2u);
  EXPECT_EQ(cat[0].FirmwareVersionText(), "1.42.100");
  EXPECT_EQ(cat[1].FirmwareVersionText(), "1.50.200");
}

TEST(CatalogueRead, BundlesOwnTheirBytesOnceTheBlobIsGone) {
  auto blob = std::make_unique<Bytes>(ValidBundle(2, {Part(2, 2152, 'A', 0, "Kept")}));
  // The Uc image lies after the 12-byte header and the single 48-byte record, and before the
  // 64-byte FPGA image that ValidBundle appends.
  const Bytes expectedUc(blob->begin() + 12 + 48, blob->end() - 64);
  const auto cat = CFirmwareCatalogue::Read(blob->data(), blob->size());
  // Overwriting and then freeing the blob means that any pointer the catalogue kept into it would
  // show wrong bytes or read freed memory.
  std::fill(blob->begin(), blob->end(), 0xEE);
  blob.reset();
  ASSERT_EQ(cat.Size(), 1u);
  EXPECT_EQ(cat[0].Models()[0].modelName, "Kept");
  EXPECT_EQ(ImageOf(cat[0].UcImage(), cat[0].UcImageSize()), expectedUc);
  EXPECT_EQ(cat[0].FirmwareVersionText(), "1.54.19654");
}

TEST(CatalogueRead, ModelNameFillingAllThirtyTwoBytesIsCutAtTheField) {
  const std::string full(32, 'N');
  // No NUL is left in the field, because ModelRecord copies all 32 characters.
  Bytes blob = ValidBundle(1, {Part(2, 1, 'A', 0, full)});
  // The next bytes (isVariant 0 and padding) must not run into the name.
  const auto cat = ReadBlob(blob);
  ASSERT_EQ(cat.Size(), 1u);
  EXPECT_EQ(cat[0].Models()[0].modelName, full);
}

// --- Validity rules -----------------------------------------------------------

struct ValidityCase {
  const char* what;
  Bytes bundle;
  bool valid;
};

// Gives gtest a readable name for each parameter in failure messages; the other PrintTo overloads
// below do the same for their cases.
void PrintTo(const ValidityCase& c, std::ostream* os) {
  *os << c.what;
}

class BundleValidity : public ::testing::TestWithParam<ValidityCase> {};

// Each bundle is followed by a valid one: an invalid bundle keeps its place
// and the chain goes on after it.
TEST_P(BundleValidity, DecidesValidityAndKeepsTheChainGoing) {
  const ValidityCase& c = GetParam();
  Bytes blob = c.bundle;
  Append(blob, ValidBundle(2, {Part(9, 9, 'Z', 0, "After")}));
  const auto cat = ReadBlob(blob);
  // An invalid bundle still counts as one entry, and its totalLength still leads the reader on to
  // the next bundle.
  ASSERT_EQ(cat.Size(), 2u) << c.what;
  if (c.valid) {
    EXPECT_TRUE(cat[0].IsValid()) << c.what;
    EXPECT_FALSE(cat[0].Models().empty()) << c.what;
    EXPECT_GT(cat[0].UcImageSize(), 0u) << c.what;
    EXPECT_GT(cat[0].FpgaImageSize(), 0u) << c.what;
  } else {
    ExpectEmptyBundle(cat[0]);
  }
  ASSERT_TRUE(cat[1].IsValid()) << c.what;
  EXPECT_EQ(cat[1].Models()[0].modelName, "After");
}

// Rewrites the block's ucImageSize field (block at 128, field at +24, so 152). The space after the
// records is areaUc + fpga bytes, and whatever the Uc image leaves becomes the FPGA image: with
// 200 + 10, ucSize 209 leaves one FPGA byte and 210 leaves none.
Bytes PlainWithUcSize(std::size_t areaUc, std::uint32_t ucImageSize, std::size_t fpga) {
  Bytes uc = PlainUc(areaUc, {1, 2, 3});
  Put32(uc, 128 + 24, ucImageSize);
  return Bundle(1, {Part(2, 1, 'A')}, uc, Pattern(fpga, 3));
}

// A version-2 bundle whose image area is exactly `area`, with no FPGA part of its own. The FPGA
// image is only what follows the terminator inside `area`.
Bytes ChunkedRaw(const Bytes& area) {
  return Bundle(2, {Part(2, 1, 'A')}, area, {});
}

// An 8-byte chunk header: the length, then address 0. A length of 0 makes it a terminator.
Bytes ChunkHeader(std::uint32_t length) {
  Bytes b;
  Append32(b, length);
  Append32(b, 0);
  return b;
}

std::vector<ValidityCase> ValidityCases() {
  const Bytes plainUc = PlainUc(200, {1, 2, 3});
  const Bytes chunkedUc = ChunkedUc({1, 2, 3}, {10});
  const std::vector<Record> one = {Part(2, 1, 'A')};
  // Each case is a whole bundle plus whether the reader must call it valid; the text names the
  // rule it probes.
  std::vector<ValidityCase> cases = {
      {"version 1, valid", Bundle(1, one, plainUc, Pattern(5, 0)), true},
      {"version 2, valid", Bundle(2, one, chunkedUc, Pattern(5, 0)), true},
      {"headerVersion 0", Bundle(0, one, plainUc, Pattern(5, 0)), false},
      {"headerVersion 3", Bundle(3, one, chunkedUc, Pattern(5, 0)), false},
      {"modelCount 0 with good images", Bundle(1, {}, plainUc, Pattern(5, 0)), false},
      {"modelCount 0 though a record follows", Bundle(2, one, chunkedUc, Pattern(5, 0), 0), false},
      {"records run past the bundle", Bundle(1, one, plainUc, Pattern(5, 0), 100000), false},
      // 48 x 0x05555556 wraps round to 32 in 32-bit arithmetic.
      {"modelCount whose record size wraps", Bundle(1, one, plainUc, Pattern(5, 0), 0x05555556),
       false},
      {"version 1, image area of 163 bytes", Bundle(1, one, Pattern(163, 1), {}), false},
      {"version 1, area of 164 bytes, ucSize 163",
       [] {
         // Exactly 164 bytes holds the block at 128..163, and ucSize 163 leaves one byte for the
         // FPGA image. That makes this the smallest valid version-1 area.
         Bytes area = Pattern(164, 1);
         Put32(area, 152, 163);
         return Bundle(1, {Part(2, 1, 'A')}, area, {});
       }(),
       true},
      {"version 1, ucSize 0", PlainWithUcSize(200, 0, 10), false},
      {"version 1, ucSize fills the area (FPGA size 0)", PlainWithUcSize(200, 210, 10), false},
      {"version 1, ucSize one short of the area", PlainWithUcSize(200, 209, 10), true},
      {"version 1, ucSize beyond the bundle", PlainWithUcSize(200, 5000, 10), false},
      {"version 1, ucSize negative as a signed number", PlainWithUcSize(200, 0x80000010u, 10),
       false},
      {"version 2, chain runs past the bundle",
       [] {
         Bytes area = ChunkedUc({1, 2, 3}, {10});
         Put32(area, 44, 1000);  // the data chunk claims more than the bundle holds
         Append(area, Pattern(20, 0));
         return ChunkedRaw(area);
       }(),
       false},
      // 8 + 0xFFFFFFF8 wraps to 0 (the walk would never end), 8 + 0xFFFFFFFF
      // to 7, where a zero word would pass for a terminator.
      {"version 2, chunk length wraps a 32-bit position to 0",
       [] {
         Bytes area = ChunkHeader(0xFFFFFFF8u);
         Append(area, ChunkHeader(0));
         Append(area, Pattern(20, 0));
         return ChunkedRaw(area);
       }(),
       false},
      {"version 2, chunk length wraps a 32-bit position to 7",
       [] {
         Bytes area = ChunkHeader(0xFFFFFFFFu);
         Append(area, ChunkHeader(0));
         Append(area, Pattern(20, 0));
         return ChunkedRaw(area);
       }(),
       false},
      {"version 2, terminator only partly inside",
       [] {
         // A 4-byte data chunk followed by only half a terminator header, so the chain cannot be
         // closed inside the bundle.
         Bytes area = ChunkHeader(4);
         Append(area, Pattern(4, 1));
         Append(area, Bytes{0, 0, 0, 0});  // 4 bytes of a terminator header
         return ChunkedRaw(area);
       }(),
       false},
      {"version 2, terminator ends at the bundle's end (FPGA size 0)",
       ChunkedRaw(ChunkedUc({1, 2, 3}, {10})), false},
      {"version 2, area shorter than a chunk header", ChunkedRaw(Bytes{0, 0, 0}), false},
      {"version 2, terminator first, one FPGA byte",
       [] {
         // The smallest valid version-2 area: an 8-byte terminator is the whole Uc image, and one
         // byte after it becomes the FPGA image.
         Bytes area = ChunkHeader(0);
         area.push_back(0x77);
         return ChunkedRaw(area);
       }(),
       true},
  };
  return cases;
}

// One test per case from ValidityCases, each followed by the valid "After" bundle.
INSTANTIATE_TEST_SUITE_P(Rules, BundleValidity, ::testing::ValuesIn(ValidityCases()));

TEST(CatalogueRead, SmallestImagesHaveNoInformationBlock) {
  // Version 1: a 163-byte Uc image cannot hold the block (needs 164).
  Bytes area = Pattern(200, 1);
  // Offset 152 is the block's ucImageSize field. The block would need bytes 128..163, one more
  // than the 163-byte image has, and the remaining 37 bytes of the area are the FPGA image.
  Put32(area, 152, 163);
  Bytes blob = Bundle(1, {Part(2, 1, 'A')}, area, {});
  // Version 2: a bare terminator (8 bytes) has no block either.
  Bytes bare = ChunkHeader(0);
  Append(bare, Pattern(3, 9));
  Append(blob, ChunkedRaw(bare));
  // Version 2 with just the information chunk: 52 bytes, block present.
  Bytes justInfo = ChunkedUc({1, 44, 4444}, {});
  Append(justInfo, Pattern(3, 9));
  Append(blob, ChunkedRaw(justInfo));

  const auto cat = ReadBlob(blob);
  ASSERT_EQ(cat.Size(), 3u);
  EXPECT_EQ(cat[0].UcImageSize(), 163u);
  EXPECT_EQ(cat[0].FirmwareVersionText(), "0.00.00");
  EXPECT_EQ(cat[1].UcImageSize(), 8u);
  EXPECT_EQ(cat[1].FirmwareVersionText(), "0.00.00");
  EXPECT_EQ(cat[2].UcImageSize(), 52u);
  EXPECT_EQ(cat[2].FirmwareVersionText(), "1.44.4444");
}

// --- End of the chain ---------------------------------------------------------

struct ChainCase {
  const char* what;
  Bytes blob;
  std::size_t bundles;  // read before the chain ends
};

void PrintTo(const ChainCase& c, std::ostream* os) {
  *os << c.what;
}

class ChainEnd : public ::testing::TestWithParam<ChainCase> {};

// Every bundle read must be valid and carry partNumber i + 1, so the check also shows that bundles
// come out in blob order.
TEST_P(ChainEnd, StopsAndKeepsWhatWasRead) {
  const ChainCase& c = GetParam();
  const auto cat = ReadBlob(c.blob);
  ASSERT_EQ(cat.Size(), c.bundles) << c.what;
  for (std::size_t i = 0; i < cat.Size(); ++i) {
    ASSERT_TRUE(cat[i].IsValid()) << c.what << ", bundle " << i;
    EXPECT_EQ(cat[i].Models()[0].partNumber, i + 1) << c.what;
  }
}

// Two valid bundles, one of each header version, with part numbers 1 and 2.
Bytes Two() {
  Bytes b = ValidBundle(1, {Part(2, 1, 'A')});
  Append(b, ValidBundle(2, {Part(2, 2, 'A')}));
  return b;
}

Bytes TwoThen(const Bytes& tail) {
  Bytes b = Two();
  Append(b, tail);
  return b;
}

// A bare 12-byte header (headerVersion 2, modelCount 1) with the given totalLength and nothing
// after it.
Bytes HeaderWithLength(std::uint32_t totalLength) {
  Bytes b;
  Append32(b, totalLength);
  Append32(b, 2);
  Append32(b, 1);
  return b;
}

std::vector<ChainCase> ChainCases() {
  const Bytes third = ValidBundle(2, {Part(2, 3, 'A')});
  Bytes claimsTooMuch = third;
  // One more than its own bytes, so this bundle claims a byte past the end of the blob.
  Put32(claimsTooMuch, 0, static_cast<std::uint32_t>(third.size() + 1));
  // A totalLength of 0 would not move the reader on, so the chain ends here and the valid bundle
  // after it is never read.
  Bytes zeroThenMore = HeaderWithLength(0);
  Append(zeroThenMore, third);
  // A header whose totalLength cannot be used ends the chain instead of giving an invalid bundle.
  // Fewer than 12 leftover bytes also end it.
  return {
      {"empty blob", {}, 0},
      {"two bundles ending exactly", Two(), 2},
      {"totalLength 0", TwoThen(zeroThenMore), 2},
      {"totalLength 0 at the start", zeroThenMore, 0},
      {"totalLength 11, below the header", TwoThen(HeaderWithLength(11)), 2},
      {"totalLength 1", TwoThen(HeaderWithLength(1)), 2},
      {"totalLength larger than the rest", TwoThen(claimsTooMuch), 2},
      {"totalLength 0xFFFFFFFF", TwoThen(HeaderWithLength(0xFFFFFFFFu)), 2},
      {"three stray bytes after the chain", TwoThen(Bytes{1, 0, 0}), 2},
      {"eleven stray bytes after the chain", TwoThen(Pattern(11, 12)), 2},
  };
}

INSTANTIATE_TEST_SUITE_P(Rules, ChainEnd, ::testing::ValuesIn(ChainCases()));

TEST(CatalogueRead, HeaderOnlyBundleIsReadAsEmptyAndSteppedOver) {
  // A totalLength of 12 covers only the header, so modelCount 1 has no room for its record. The
  // bundle is invalid, yet the reader still steps 12 bytes on to the next bundle.
  Bytes blob = HeaderWithLength(12);
  Append(blob, ValidBundle(1, {Part(2, 7, 'A')}));
  const auto cat = ReadBlob(blob);
  ASSERT_EQ(cat.Size(), 2u);
  ExpectEmptyBundle(cat[0]);
  EXPECT_EQ(cat[1].Models()[0].partNumber, 7u);
}

TEST(CatalogueRead, NullBlobGivesAnEmptyCatalogue) {
  // A null blob with a nonzero size gives no bundles.
  EXPECT_TRUE(CFirmwareCatalogue::Read(nullptr, 1000).Empty());
}

// --- Order of model records ---------------------------------------------------

struct OrderCase {
  const char* what;
  std::vector<Record> inFile;
  std::vector<Record> expected;  // order and survivors, names included
};

void PrintTo(const OrderCase& c, std::ostream* os) {
  *os << c.what;
}

class ModelOrder : public ::testing::TestWithParam<OrderCase> {};

// Records come out sorted by class, then number, then version, as unsigned numbers. Of records
// equal in those and in being a variant or not, only the first in file order stays.
TEST_P(ModelOrder, SortsByPartAndKeepsTheFirstOfEqualRecords) {
  const OrderCase& c = GetParam();
  const auto cat = ReadBlob(ValidBundle(2, c.inFile));
  ASSERT_EQ(cat.Size(), 1u);
  const auto& models = cat[0].Models();
  ASSERT_EQ(models.size(), c.expected.size()) << c.what;
  for (std::size_t i = 0; i < models.size(); ++i) {
    const Record& e = c.expected[i];
    EXPECT_EQ(models[i].modelName, e.name) << c.what << ", record " << i;
    // isVariant is compared as a flag, where any nonzero byte means a variant. That is why
    // "variant again" (byte 2) is dropped as equal to "variant" (byte 1).
    EXPECT_EQ(models[i].isVariant, e.isVariant != 0) << c.what << ", record " << i;
    EXPECT_EQ(models[i].partClass, e.partClass) << c.what << ", record " << i;
    EXPECT_EQ(models[i].partNumber, e.partNumber) << c.what << ", record " << i;
    EXPECT_EQ(models[i].partVersion, e.partVersion) << c.what << ", record " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ModelOrder,
    ::testing::Values(
        OrderCase{"class, then number, then version",
                  {Part(6, 1, 'A', 0, "c"), Part(2, 9, 'B', 0, "b"), Part(2, 9, 'A', 0, "a"),
                   Part(2, 10, 'A', 0, "x")},
                  {Part(2, 9, 'A', 0, "a"), Part(2, 9, 'B', 0, "b"), Part(2, 10, 'A', 0, "x"),
                   Part(6, 1, 'A', 0, "c")}},
        OrderCase{"compared as unsigned 32-bit numbers",
                  {Part(0x80000000u, 1, 1, 0, "high"), Part(2, 0xFFFFFFFFu, 1, 0, "wide"),
                   Part(2, 5, 0x80000041u, 0, "hv"), Part(2, 5, 65, 0, "lv")},
                  {Part(2, 5, 65, 0, "lv"), Part(2, 5, 0x80000041u, 0, "hv"),
                   Part(2, 0xFFFFFFFFu, 1, 0, "wide"), Part(0x80000000u, 1, 1, 0, "high")}},
        OrderCase{"a later equal record is dropped, the first name stays",
                  {Part(2, 2152, 'A', 0, "first"), Part(2, 2152, 'A', 0, "second"),
                   Part(2, 2152, 'A', 0, "third")},
                  {Part(2, 2152, 'A', 0, "first")}},
        OrderCase{"records differing only in isVariant are both kept",
                  {Part(2, 2152, 'A', 1, "variant"), Part(2, 2152, 'A', 0, "base"),
                   Part(2, 2152, 'A', 2, "variant again")},
                  {Part(2, 2152, 'A', 1, "variant"), Part(2, 2152, 'A', 0, "base")}},
        OrderCase{"names do not take part in the order",
                  {Part(2, 2, 'A', 0, "zz"), Part(2, 1, 'A', 0, "aa"), Part(2, 1, 'A', 0, "")},
                  {Part(2, 1, 'A', 0, "aa"), Part(2, 2, 'A', 0, "zz")}}));

// --- Text forms ---------------------------------------------------------------

struct VersionTextCase {
  Version version;
  const char* text;
};

void PrintTo(const VersionTextCase& c, std::ostream* os) {
  *os << c.text;
}

class VersionText : public ::testing::TestWithParam<VersionTextCase> {};

// Checks FirmwareVersionText of a bundle whose information block carries c.version.
TEST_P(VersionText, FormsTheVersionOrPartName) {
  const VersionTextCase& c = GetParam();
  const auto cat = ReadBlob(ValidBundle(2, {Part(2, 1, 'A')}, c.version));
  ASSERT_EQ(cat.Size(), 1u);
  EXPECT_EQ(cat[0].FirmwareVersionText(), c.text);
}

// Majors 20000 through 29999 give "PART 02-", then major − 20000 in four digits, then the letter
// with code 64 + minor, and no build: {20042, 2, 999} gives 0042B. Other versions print
// major.minor.build, with minor and build padded to at least two digits.
INSTANTIATE_TEST_SUITE_P(
    Forms, VersionText,
    ::testing::Values(VersionTextCase{{1, 54, 19654}, "1.54.19654"},
                      VersionTextCase{{1, 5, 7}, "1.05.07"}, VersionTextCase{{0, 0, 0}, "0.00.00"},
                      VersionTextCase{{3, 100, 123}, "3.100.123"},
                      VersionTextCase{{19999, 1, 2}, "19999.01.02"},
                      VersionTextCase{{20000, 1, 2}, "PART 02-0000A"},
                      VersionTextCase{{20042, 2, 999}, "PART 02-0042B"},
                      VersionTextCase{{29999, 26, 0}, "PART 02-9999Z"},
                      VersionTextCase{{30000, 1, 2}, "30000.01.02"},
                      // Negative as a signed number: not a part-named firmware.
                      VersionTextCase{{0x80004E20u, 1, 2}, "2147503648.01.02"},
                      // A letter code of 256 is NUL and ends the text.
                      VersionTextCase{{20042, 192, 0}, "PART 02-0042"},
                      // Limited to 31 characters.
                      VersionTextCase{{4294967295u, 4294967295u, 4294967295u},
                                      "4294967295.4294967295.429496729"}));

struct PartTextCase {
  Record record;
  const char* text;
};

void PrintTo(const PartTextCase& c, std::ostream* os) {
  *os << c.text;
}

class PartTextForm : public ::testing::TestWithParam<PartTextCase> {};

TEST_P(PartTextForm, FormsThePart) {
  const PartTextCase& c = GetParam();
  // Through the reader, so the record's bytes are the blob's.
  const auto cat = ReadBlob(ValidBundle(1, {c.record}));
  ASSERT_EQ(cat.Size(), 1u);
  // The static member and the free PartText must give the same text.
  EXPECT_EQ(CFirmwareBundle::PartText(cat[0].Models()[0]), c.text);
  EXPECT_EQ(PartText(cat[0].Models()[0]), c.text);
}

// The class in at least two digits, a dash, the number in at least four, then the letter from the
// low 8 bits of partVersion (none for 0). Class 3584 instead gives "E" and the number in at least
// seven digits, with no dash or letter.
INSTANTIATE_TEST_SUITE_P(Forms, PartTextForm,
                         ::testing::Values(PartTextCase{Part(2, 2152, 65), "02-2152A"},
                                           PartTextCase{Part(6, 7, 'B'), "06-0007B"},
                                           PartTextCase{Part(50, 20420, 'D'), "50-20420D"},
                                           PartTextCase{Part(3584, 42, 'A'), "E0000042"},
                                           PartTextCase{Part(3584, 123456789, 'A'), "E123456789"},
                                           PartTextCase{Part(3583, 42, 'A'), "3583-0042A"},
                                           // Only the low 8 bits of the version make the letter.
                                           PartTextCase{Part(2, 2152, 0x141), "02-2152A"},
                                           PartTextCase{Part(2, 2152, 0), "02-2152"},
                                           PartTextCase{Part(4294967295u, 4294967295u, 'Z'),
                                                        "4294967295-4294967295Z"}));

// --- Matching -----------------------------------------------------------------

struct FindCase {
  const char* what;
  std::uint32_t args[6];
  int expected;  // bundle index, -1 for none
};

void PrintTo(const FindCase& c, std::ostream* os) {
  *os << c.what;
}

// Bundles: 0 base 2-2152A; 1 base 2-2152A again and base 6-100B;
// 2 variant 50-20420A and base 6-300A; 3 invalid (FPGA size 0) naming 2-7777A;
// 4 variants 50-0A and 2-2160A, bases 6-300A and 7-1A.
Bytes FindCatalogueBlob() {
  Bytes blob = ValidBundle(1, {Part(2, 2152, 'A')});
  Append(blob, ValidBundle(2, {Part(2, 2152, 'A'), Part(6, 100, 'B')}));
  Append(blob, ValidBundle(2, {Part(50, 20420, 'A', 1), Part(6, 300, 'A')}));
  // With no FPGA part this bundle is invalid, so its 2-7777A record is never matched.
  Append(blob, Bundle(2, {Part(2, 7777, 'A')}, ChunkedUc({1, 2, 3}, {4}), {}));
  Append(blob, ValidBundle(2, {Part(50, 0, 'A', 1), Part(2, 2160, 'A', 1), Part(6, 300, 'A'),
                               Part(7, 1, 'A')}));
  return blob;
}

class FindOrder : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindOrder, ReturnsTheFirstQualifyingBundle) {
  const FindCase& c = GetParam();
  const auto cat = ReadBlob(FindCatalogueBlob());
  ASSERT_EQ(cat.Size(), 5u);
  ASSERT_FALSE(cat[3].IsValid());
  const CFirmwareBundle* found =
      cat.Find(c.args[0], c.args[1], c.args[2], c.args[3], c.args[4], c.args[5]);
  // The index is the returned pointer's distance from the first bundle, so the bundles are taken
  // to lie side by side. A null result becomes −1.
  const int index = found == nullptr ? -1 : static_cast<int>(found - &cat[0]);
  EXPECT_EQ(index, c.expected) << c.what;
}

// Find takes a base part (class, number, version) and then a variant part. It returns the first
// valid bundle in blob order that has either a base record equal to the base part or a variant
// record equal to the variant part. A variant part number of 0 matches no variant record.
INSTANTIATE_TEST_SUITE_P(
    Rules, FindOrder,
    ::testing::Values(
        FindCase{"base part in the first bundle", {2, 2152, 'A', 0, 0, 0}, 0},
        FindCase{"the earlier of two bundles naming the base part", {6, 100, 'B', 0, 0, 0}, 1},
        FindCase{"variant part", {9, 9, 9, 50, 20420, 'A'}, 2},
        FindCase{"an earlier base match wins over a later variant match",
                 {2, 2152, 'A', 50, 20420, 'A'},
                 0},
        FindCase{"variant and base in the same bundle", {6, 300, 'A', 50, 20420, 'A'}, 2},
        FindCase{"variant record matched though the base part is elsewhere later",
                 {7, 1, 'A', 50, 20420, 'A'},
                 2},
        FindCase{"variant part number 0 never matches a variant record", {9, 9, 9, 50, 0, 'A'}, -1},
        FindCase{"a variant record does not answer a base part", {2, 2160, 'A', 0, 0, 0}, -1},
        FindCase{"a base record does not answer a variant part", {9, 9, 9, 2, 2152, 'A'}, -1},
        FindCase{"variant part found in a later bundle", {9, 9, 9, 2, 2160, 'A'}, 4},
        FindCase{"the version must be equal", {2, 2152, 'B', 0, 0, 0}, -1},
        FindCase{"the class must be equal", {3, 2152, 'A', 0, 0, 0}, -1},
        FindCase{"an invalid bundle names nothing", {2, 7777, 'A', 0, 0, 0}, -1},
        FindCase{"all zero", {0, 0, 0, 0, 0, 0}, -1}));

// A default-constructed catalogue holds no bundles, so Find answers null whatever it is asked.
TEST(CatalogueFind, EmptyCatalogueHasNoFirmware) {
  const CFirmwareCatalogue empty;
  EXPECT_EQ(empty.Find(2, 2152, 'A', 0, 0, 0), nullptr);
  EXPECT_EQ(empty.Find(0, 0, 0, 0, 0, 0), nullptr);
  EXPECT_EQ(empty.Find(0, 0, 0, 50, 20420, 'A'), nullptr);
}
