// The demo catalogue linked into the programs reads back as its manifest
// describes it, with images a loader can recognise by their information block.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <tuple>

#include "catalogue/CFirmwareCatalogue.h"
#include "resources/FirmwareResource.h"

using nlohmann::json;

namespace {

// Assembles four bytes as a little-endian 32-bit value, so bytes 24 00 00 00 give 36. The top byte
// is cast to unsigned before its 24-bit shift because a promoted int shifted that far would
// overflow for bytes of 0x80 and above.
std::uint32_t Le32(const unsigned char* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The manifest writes a part version either as a number or as one letter; a letter becomes its
// character code, so "A" and 65 compare equal.
std::uint32_t PartVersionOf(const json& v) {
  return v.is_string() ? static_cast<unsigned char>(v.get<std::string>()[0])
                       : v.get<std::uint32_t>();
}

// json::parse throws on a missing or malformed manifest, which fails the calling test rather than
// letting it check nothing.
json Manifest() {
  std::ifstream in(DEMO_MANIFEST_PATH);
  return json::parse(in);
}

}  // namespace

TEST(DemoCatalogue, ReadsAsItsManifestDescribes) {
  const json manifest = Manifest();
  const auto& bundles = manifest.at("bundles");
  const auto cat = CFirmwareCatalogue::Read(FirmwareResourceData(), FirmwareResourceSize());
  // Asserted rather than expected, because the loop indexes both the catalogue and the manifest
  // list by the same i.
  ASSERT_EQ(cat.Size(), bundles.size());

  for (std::size_t i = 0; i < cat.Size(); ++i) {
    const CFirmwareBundle& b = cat[i];
    const json& m = bundles[i];
    ASSERT_TRUE(b.IsValid()) << "bundle " << i;
    EXPECT_EQ(b.HeaderVersion(), m.at("headerVersion").get<std::uint32_t>());
    const auto v = b.FirmwareVersion();
    EXPECT_EQ(v.versionMajor, m.at("firmwareVersion").at("major").get<std::uint32_t>());
    EXPECT_EQ(v.versionMinor, m.at("firmwareVersion").at("minor").get<std::uint32_t>());
    EXPECT_EQ(v.versionBuild, m.at("firmwareVersion").at("build").get<std::uint32_t>());
    EXPECT_EQ(b.UcImageSize(), m.at("ucImage").at("size").get<std::size_t>());
    EXPECT_EQ(b.FpgaImageSize(), m.at("fpgaImage").at("size").get<std::size_t>());

    // Sets compare the model records without regard to order, and an absent "isVariant" counts as
    // false, as the catalogue side expects.
    std::set<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, bool>> expected, got;
    for (const json& r : m.at("models")) {
      expected.emplace(r.at("partClass").get<std::uint32_t>(),
                       r.at("partNumber").get<std::uint32_t>(), PartVersionOf(r.at("partVersion")),
                       r.value("isVariant", false));
    }
    for (const auto& r : b.Models())
      got.emplace(r.partClass, r.partNumber, r.partVersion, r.isVariant);
    EXPECT_EQ(got, expected) << "bundle " << i;

    // The information block is where its header version puts it, marked and,
    // for version 1, naming the image's size.
    const unsigned char* uc = b.UcImage();
    // Version 1 keeps the information block at byte 128 of the Uc image. Version 2 keeps it at
    // byte 8, just after the first chunk's 8-byte header.
    const std::size_t block = b.HeaderVersion() == 1 ? 128 : 8;
    EXPECT_EQ(Le32(uc + block), 0xFFFFFFFFu) << "bundle " << i;
    if (b.HeaderVersion() == 1) {
      // The size sits 24 bytes into the block, so at 152 for version 1, which matches the tool
      // test's expected image.
      EXPECT_EQ(Le32(uc + block + 24), b.UcImageSize());
    } else {
      // The first chunk of a version-2 image is 36 bytes long and is loaded at 0x100000.
      EXPECT_EQ(Le32(uc), 36u);
      EXPECT_EQ(Le32(uc + 4), 0x100000u);
      EXPECT_EQ(Le32(uc + b.UcImageSize() - 8), 0u);  // the terminator closes the image
    }
  }
}

TEST(DemoCatalogue, CoversBothLayoutsThePartClassesAndAClearFirstCamera) {
  const auto cat = CFirmwareCatalogue::Read(FirmwareResourceData(), FirmwareResourceSize());
  std::set<std::uint32_t> versions, classes;
  for (const auto& b : cat) {
    versions.insert(b.HeaderVersion());
    for (const auto& r : b.Models()) classes.insert(r.partClass);
  }
  // Exactly layouts 1 and 2, with no other header version present.
  EXPECT_EQ(versions, (std::set<std::uint32_t>{1, 2}));
  EXPECT_TRUE(classes.count(2) && classes.count(6) && classes.count(50));
  // Base part class 2, number 2000: a camera whose Uc flash is cleared first.
  EXPECT_NE(cat.Find(2, 2000, 'A', 0, 0, 0), nullptr);
}
