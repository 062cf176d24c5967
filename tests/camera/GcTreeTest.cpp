// The feature description engine on a register space in memory: which nodes
// become attributes and where, how each kind reads and writes its registers
// (byte order, sign, bit fields, limits, increments), converters and their
// formulas, caching with invalidators, access rules, and descriptions that
// are broken or loop. Also the formula evaluator and the built-in texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "TqApi/Genicam/inc/TqGcBuiltIn.h"
#include "TqApi/Genicam/inc/cGcFormula.h"
#include "TqApi/Genicam/inc/cGcTree.h"
#include "camera/MemoryPort.h"

namespace {

// Covers each node kind the tests use, plus deliberately broken parts. Root lists a missing
// feature and itself, NoLength/OddLength/RawBlock cannot become attributes, and Loop/LoopBack
// point at each other. Never is an integer of value 0 used as pIsImplemented and pIsAvailable.
// FormatBits and Mode share register 0x10C with opposite byte orders.
const char* const description = R"(<?xml version="1.0"?>
<RegisterDescription ModelName="Test" VendorName="Tarnwick">
  <Category Name="Root">
    <pFeature>Image</pFeature><pFeature>Control</pFeature><pFeature>Missing</pFeature>
    <pFeature>Root</pFeature>
  </Category>
  <Category Name="Image">
    <pFeature>Width</pFeature><pFeature>Offset</pFeature><pFeature>Gain</pFeature>
    <pFeature>PixelFormat</pFeature><pFeature>Nested</pFeature>
  </Category>
  <Category Name="Nested"><pFeature>Mode</pFeature><pFeature>Temperature</pFeature></Category>
  <Category Name="Control">
    <pFeature>Start</pFeature><pFeature>Flip</pFeature><pFeature>UserName</pFeature>
    <pFeature>ExposureMs</pFeature><pFeature>Total</pFeature><pFeature>Period</pFeature>
    <pFeature>PeriodBase</pFeature><pFeature>Secret</pFeature><pFeature>Busy</pFeature>
    <pFeature>Fixed</pFeature><pFeature>Loop</pFeature><pFeature>LoopKnife</pFeature>
    <pFeature>Big</pFeature>
  </Category>

  <Integer Name="Width"><pValue>WidthReg</pValue><Min>16</Min><Max>4096</Max><Inc>16</Inc></Integer>
  <IntReg Name="WidthReg"><Address>0x100</Address><Length>4</Length><AccessMode>RW</AccessMode>
    <pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
  <IntReg Name="Offset"><Address>0x104</Address><Length>2</Length><AccessMode>RW</AccessMode>
    <pPort>Device</pPort><Sign>Signed</Sign></IntReg>
  <Float Name="Gain"><pValue>GainReg</pValue><Min>0.0</Min><Max>24.0</Max></Float>
  <FloatReg Name="GainReg"><Address>0x108</Address><Length>4</Length><AccessMode>RW</AccessMode>
    <pPort>Device</pPort><Endianess>BigEndian</Endianess></FloatReg>
  <Enumeration Name="PixelFormat">
    <EnumEntry Name="Mono8"><Value>1</Value></EnumEntry>
    <EnumEntry Name="Mono16"><Value>2</Value></EnumEntry>
    <EnumEntry Name="Bayer8"><pIsImplemented>Never</pIsImplemented><Value>3</Value></EnumEntry>
    <pValue>FormatBits</pValue></Enumeration>
  <MaskedIntReg Name="FormatBits"><Address>0x10C</Address><Length>4</Length>
    <AccessMode>RW</AccessMode><pPort>Device</pPort><LSB>8</LSB><MSB>11</MSB>
    <Endianess>LittleEndian</Endianess></MaskedIntReg>
  <MaskedIntReg Name="Mode"><Address>0x10C</Address><Length>4</Length>
    <AccessMode>RW</AccessMode><pPort>Device</pPort><Bit>0</Bit>
    <Endianess>BigEndian</Endianess></MaskedIntReg>
  <IntReg Name="Temperature"><Address>0x110</Address><Length>1</Length><AccessMode>RO</AccessMode>
    <pPort>Device</pPort><Sign>Signed</Sign><IsVolatile>Yes</IsVolatile>
    <Visibility>Expert</Visibility></IntReg>
  <Command Name="Start"><pValue>StartReg</pValue><CommandValue>0x5A</CommandValue></Command>
  <IntReg Name="StartReg"><Address>0x114</Address><Length>4</Length><AccessMode>WO</AccessMode>
    <pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
  <Boolean Name="Flip"><pValue>FlipReg</pValue><OnValue>7</OnValue><OffValue>3</OffValue></Boolean>
  <IntReg Name="FlipReg"><Address>0x118</Address><Length>4</Length><AccessMode>RW</AccessMode>
    <pPort>Device</pPort></IntReg>
  <StringReg Name="UserName"><Address>0x120</Address><Length>16</Length><AccessMode>RW</AccessMode>
    <pPort>Device</pPort></StringReg>
  <Converter Name="ExposureMs"><pVariable Name="K">Scale</pVariable>
    <FormulaTo>FROM * K</FormulaTo><FormulaFrom>TO / K</FormulaFrom>
    <pValue>ExposureReg</pValue><Min>0.01</Min><Max>1000</Max></Converter>
  <Integer Name="Scale"><Value>1000</Value><ImposedAccessMode>RO</ImposedAccessMode></Integer>
  <IntReg Name="ExposureReg"><Address>0x130</Address><Length>4</Length><AccessMode>RW</AccessMode>
    <pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
  <IntSwissKnife Name="Total"><pVariable Name="W">WidthReg</pVariable>
    <pVariable Name="O">Offset</pVariable><Formula>(W &lt;&lt; 4) | 3 + O - 1</Formula></IntSwissKnife>
  <Integer Name="Period"><pValue>PeriodReg</pValue></Integer>
  <IntReg Name="PeriodReg"><Address>0x134</Address><Length>4</Length><AccessMode>RW</AccessMode>
    <pPort>Device</pPort><Endianess>BigEndian</Endianess><Cachable>WriteThrough</Cachable>
    <pInvalidator>PeriodBase</pInvalidator></IntReg>
  <Integer Name="PeriodBase"><pValue>PeriodBaseReg</pValue></Integer>
  <IntReg Name="PeriodBaseReg"><Address>0x138</Address><Length>4</Length><AccessMode>RW</AccessMode>
    <pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
  <Integer Name="Secret"><pIsImplemented>Never</pIsImplemented><Value>1</Value></Integer>
  <Integer Name="Busy"><pIsAvailable>Never</pIsAvailable><Value>1</Value></Integer>
  <Integer Name="Never"><Value>0</Value></Integer>
  <Integer Name="Fixed"><Value>42</Value><ImposedAccessMode>RO</ImposedAccessMode></Integer>
  <Integer Name="Loop"><pValue>LoopBack</pValue></Integer>
  <Integer Name="LoopBack"><pValue>Loop</pValue></Integer>
  <IntSwissKnife Name="LoopKnife"><pVariable Name="L">Loop</pVariable><Formula>L</Formula></IntSwissKnife>
  <IntReg Name="Big"><Address>0x140</Address><Length>8</Length><AccessMode>RW</AccessMode>
    <pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
  <IntReg Name="NoLength"><Address>0x150</Address><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
  <IntReg Name="OddLength"><Address>0x150</Address><Length>3</Length><pPort>Device</pPort></IntReg>
  <Register Name="RawBlock"><Address>0x160</Address><Length>8</Length><pPort>Device</pPort></Register>
  <Port Name="Device"/>
</RegisterDescription>
)";

// Each test gets a fresh memory port and tree. The description's Device port is served by the
// memory port given as binding.others.
class GcTreeTest : public ::testing::Test {
 protected:
  // Load and then Finish must both succeed. An assertion failure here stops the test before its
  // body runs.
  void SetUp() override {
    cGcTree::uPortBinding binding;
    binding.others = &port;
    ASSERT_EQ(tree.Load(description, std::strlen(description), binding), StatusOk);
    ASSERT_EQ(tree.Finish(), StatusOk);
  }
  // Declared before tree, so it is destroyed after the tree that points to it.
  MemoryPort port;
  cGcTree tree;
};

TEST_F(GcTreeTest, AttributesAreTheFeaturesOfTheRootCategoryWithTheirPaths) {
  struct Expected {
    const char* path;
    uint32_t type;
  };
  // Paths are the category chain below Root, without Root itself. Unsigned registers of up to four
  // bytes, including the one-bit Mode, become Uint32. Signed registers, the 8-byte Big, constants
  // and formulas become Int64. A Converter becomes Float32.
  const std::map<std::string, Expected> expected = {
      {"Width", {"/Image", TqAttrUint32}},        {"Offset", {"/Image", TqAttrInt64}},
      {"Gain", {"/Image", TqAttrFloat32}},        {"PixelFormat", {"/Image", TqAttrEnum}},
      {"Mode", {"/Image/Nested", TqAttrUint32}},  {"Temperature", {"/Image/Nested", TqAttrInt64}},
      {"Start", {"/Control", TqAttrCommand}},     {"Flip", {"/Control", TqAttrBoolean}},
      {"UserName", {"/Control", TqAttrString}},   {"ExposureMs", {"/Control", TqAttrFloat32}},
      {"Total", {"/Control", TqAttrInt64}},       {"Period", {"/Control", TqAttrUint32}},
      {"PeriodBase", {"/Control", TqAttrUint32}}, {"Secret", {"/Control", TqAttrInt64}},
      {"Busy", {"/Control", TqAttrInt64}},        {"Fixed", {"/Control", TqAttrInt64}},
      {"Loop", {"/Control", TqAttrInt64}},        {"LoopKnife", {"/Control", TqAttrInt64}},
      {"Big", {"/Control", TqAttrInt64}},
  };
  ASSERT_EQ(tree.Count(), expected.size());
  std::set<std::string> listed;
  // A set as large as the count shows List holds no duplicates.
  for (uint32_t i = 0; i < tree.Count(); ++i) listed.insert(tree.List()[i]);
  EXPECT_EQ(listed.size(), expected.size());
  for (const auto& [name, e] : expected) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(tree.Exists(name.c_str()));
    const char* path = nullptr;
    uint32_t type = 0;
    ASSERT_EQ(tree.GetPath(name.c_str(), path), StatusOk);
    EXPECT_STREQ(path, e.path);
    ASSERT_EQ(tree.GetType(name.c_str(), type), StatusOk);
    EXPECT_EQ(type, e.type);
  }
  // Helper registers, categories, ports and nodes that make no sense are no attributes.
  for (const char* name :
       {"WidthReg", "Image", "Root", "Device", "NoLength", "OddLength", "RawBlock", "Missing"})
    EXPECT_FALSE(tree.Exists(name)) << name;
  uint32_t type = 0;
  // Nodes that are not attributes answer like unknown names.
  EXPECT_EQ(tree.GetType("WidthReg", type), StatusNoDevice);
}

TEST_F(GcTreeTest, IntegersFollowByteOrderSignLimitsAndIncrement) {
  ASSERT_EQ(tree.SetInt("Width", 640), StatusOk);
  EXPECT_EQ(port.GetBig32(0x100), 640u);
  port.PutBig32(0x100, 1280);
  int64_t v = 0;
  ASSERT_EQ(tree.GetInt("Width", v), StatusOk);
  EXPECT_EQ(v, 1280);
  int64_t min = 0, max = 0;
  ASSERT_EQ(tree.RangeInt("Width", min, max), StatusOk);
  EXPECT_EQ(min, 16);
  EXPECT_EQ(max, 4096);

  // Width steps by 16 from its Min of 16. 656 = 16 × 41 is accepted and 650 is not; 8 lies below
  // Min and 4112 above Max.
  const struct {
    int64_t value;
    StatusCode expected;
  } widths[] = {{16, StatusOk},         {4096, StatusOk},      {8, StatusRejected},
                {4112, StatusRejected}, {650, StatusRejected}, {656, StatusOk}};
  for (const auto& w : widths) {
    SCOPED_TRACE(w.value);
    // Reset for each value so that only this value's writes are counted.
    port.writes = 0;
    EXPECT_EQ(tree.SetInt("Width", w.value), w.expected);
    // A refused value never reaches the camera.
    EXPECT_EQ(port.writes, w.expected == StatusOk ? 1 : 0);
  }

  // A signed little-endian 16-bit register.
  ASSERT_EQ(tree.SetInt("Offset", -2), StatusOk);
  // Offset names no byte order and is stored little-endian: -2 is 0xFFFE, low byte first.
  EXPECT_EQ(port.bytes[0x104], 0xFE);
  EXPECT_EQ(port.bytes[0x105], 0xFF);
  ASSERT_EQ(tree.GetInt("Offset", v), StatusOk);
  EXPECT_EQ(v, -2);
  // The range comes from the length and the sign: two signed bytes give -32768..32767, so 40000 is
  // refused.
  EXPECT_EQ(tree.SetInt("Offset", 40000), StatusRejected);
  ASSERT_EQ(tree.RangeInt("Offset", min, max), StatusOk);
  EXPECT_EQ(min, -32768);
  EXPECT_EQ(max, 32767);

  // A signed 1-byte register reads negative.
  port.bytes[0x110] = 0xF6;
  // Byte 0xF6 read as signed is -10.
  ASSERT_EQ(tree.GetInt("Temperature", v), StatusOk);
  EXPECT_EQ(v, -10);

  // 64 bits survive the way through the engine's arithmetic.
  const int64_t big = 0x123456789ABCDEF1;
  ASSERT_EQ(tree.SetInt("Big", big), StatusOk);
  // Stored big-endian across 8 bytes, so the high word sits at 0x140.
  EXPECT_EQ(port.GetBig32(0x140), 0x12345678u);
  ASSERT_EQ(tree.GetInt("Big", v), StatusOk);
  EXPECT_EQ(v, big);
}

TEST_F(GcTreeTest, BitFieldsChangeOnlyTheirBits) {
  // FormatBits is bits 8..11 of a little-endian word, all clear in 0xFFFF00FF. Mono16's value 2
  // becomes 0x200, giving 0xFFFF02FF with every other bit kept.
  port.PutLittle32(0x10C, 0xFFFF00FF);
  ASSERT_EQ(tree.SetEnum("PixelFormat", "Mono16"), StatusOk);
  EXPECT_EQ(port.GetLittle32(0x10C), 0xFFFF02FFu);
  std::string entry;
  ASSERT_EQ(tree.GetEnum("PixelFormat", entry), StatusOk);
  EXPECT_EQ(entry, "Mono16");
  // Bit 0 of a big-endian register is its most significant bit, in byte 0x10C.
  int64_t v = 0;
  port.bytes[0x10C] = 0x7F;
  ASSERT_EQ(tree.GetInt("Mode", v), StatusOk);
  EXPECT_EQ(v, 0);
  port.bytes[0x10C] = 0x80;
  ASSERT_EQ(tree.GetInt("Mode", v), StatusOk);
  EXPECT_EQ(v, 1);
  // Byte 0x10C held 0x80 from the read above; clearing Mode's bit leaves 0x00. Bytes 0x10D and
  // 0x10F still show the earlier 0xFFFF02FF.
  ASSERT_EQ(tree.SetInt("Mode", 0), StatusOk);
  EXPECT_EQ(port.bytes[0x10C], 0x00);
  EXPECT_EQ(port.bytes[0x10F], 0xFF);
  EXPECT_EQ(port.bytes[0x10D], 0x02);
  // A one-bit field takes only 0 and 1.
  EXPECT_EQ(tree.SetInt("Mode", 2), StatusRejected);
}

TEST_F(GcTreeTest, EnumerationsFloatsBooleansCommandsAndStrings) {
  std::string entries;
  ASSERT_EQ(tree.RangeEnum("PixelFormat", entries), StatusOk);
  EXPECT_EQ(entries, "Mono8,Mono16");  // Bayer8 is not implemented
  EXPECT_EQ(tree.SetEnum("PixelFormat", "Bayer8"), StatusRejected);
  EXPECT_EQ(tree.SetEnum("PixelFormat", "Mono32"), StatusRejected);
  // Bits 8..11 now hold 9, which no entry names.
  port.PutLittle32(0x10C, 0x00000900);  // a value the description does not name
  EXPECT_EQ(tree.GetEnum("PixelFormat", entries), StatusUnexpected);

  ASSERT_EQ(tree.SetFloat("Gain", 6.5), StatusOk);
  EXPECT_EQ(port.GetBig32(0x108), 0x40D00000u);  // 6.5f
  double g = 0;
  ASSERT_EQ(tree.GetFloat("Gain", g), StatusOk);
  EXPECT_DOUBLE_EQ(g, 6.5);
  // 24.5 is above Max 24. NaN fails every comparison and is refused as well.
  EXPECT_EQ(tree.SetFloat("Gain", 24.5), StatusRejected);
  EXPECT_EQ(tree.SetFloat("Gain", std::nan("")), StatusRejected);

  ASSERT_EQ(tree.SetBoolean("Flip", true), StatusOk);
  // On and off are the raw values 7 and 3 in a register with no byte order named, read
  // little-endian.
  EXPECT_EQ(port.GetLittle32(0x118), 7u);
  bool on = false;
  ASSERT_EQ(tree.GetBoolean("Flip", on), StatusOk);
  EXPECT_TRUE(on);
  ASSERT_EQ(tree.SetBoolean("Flip", false), StatusOk);
  EXPECT_EQ(port.GetLittle32(0x118), 3u);

  ASSERT_EQ(tree.Invoke("Start"), StatusOk);
  EXPECT_EQ(port.GetBig32(0x114), 0x5Au);
  uint32_t flags = 0;
  // StartReg is write-only, so the command is only writable.
  ASSERT_EQ(tree.GetFlags("Start", flags), StatusOk);
  EXPECT_EQ(flags, uint32_t{TqAttrFlagWrite});

  ASSERT_EQ(tree.SetString("UserName", "left camera"), StatusOk);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&port.bytes[0x120])), "left camera");
  ASSERT_EQ(tree.SetString("UserName", "short"), StatusOk);
  std::string text;
  ASSERT_EQ(tree.GetString("UserName", text), StatusOk);
  EXPECT_EQ(text, "short");  // the rest of the register was cleared
  // The register holds 16 bytes: 17 letters are refused, and exactly 16 fit with no terminator.
  // GetSize reports 16 + 1 = 17. For PixelFormat it reports the longest entry name, six letters,
  // plus one.
  EXPECT_EQ(tree.SetString("UserName", "seventeen letters"), StatusRejected);
  ASSERT_EQ(tree.SetString("UserName", "sixteen letters!"), StatusOk);
  ASSERT_EQ(tree.GetString("UserName", text), StatusOk);
  EXPECT_EQ(text, "sixteen letters!");
  uint32_t size = 0;
  ASSERT_EQ(tree.GetSize("UserName", size), StatusOk);
  EXPECT_EQ(size, 17u);
  ASSERT_EQ(tree.GetSize("PixelFormat", size), StatusOk);
  EXPECT_EQ(size, 7u);
}

TEST_F(GcTreeTest, ConvertersAndKnivesComputeWithTheirVariables) {
  // FormulaTo FROM * K writes 2.5 × 1000 = 2500. FormulaFrom TO / K reads 125 / 1000 = 0.125. 2000
  // is above the converter's Max of 1000.
  ASSERT_EQ(tree.SetFloat("ExposureMs", 2.5), StatusOk);
  EXPECT_EQ(port.GetBig32(0x130), 2500u);
  port.PutBig32(0x130, 125);
  double ms = 0;
  ASSERT_EQ(tree.GetFloat("ExposureMs", ms), StatusOk);
  EXPECT_DOUBLE_EQ(ms, 0.125);
  EXPECT_EQ(tree.SetFloat("ExposureMs", 2000), StatusRejected);

  port.PutBig32(0x100, 0x20);
  port.bytes[0x104] = 5;
  port.bytes[0x105] = 0;
  int64_t total = 0;
  ASSERT_EQ(tree.GetInt("Total", total), StatusOk);
  // "+" binds tighter than "|" and "<<". W = 0x20 gives 0x200, and O = 5 (signed little-endian)
  // gives 3 + 5 - 1 = 7, so the total is 0x207.
  EXPECT_EQ(total, (0x20 << 4) | (3 + 5 - 1));
  // A formula node has nothing to write through.
  EXPECT_EQ(tree.SetInt("Total", 1), StatusProtected);
}

TEST_F(GcTreeTest, CachedRegistersAreReadAgainOnlyWhenInvalidated) {
  port.PutBig32(0x134, 100);
  int64_t v = 0;
  ASSERT_EQ(tree.GetInt("Period", v), StatusOk);
  EXPECT_EQ(v, 100);
  port.PutBig32(0x134, 200);
  // PeriodReg caches write-through, so the second read must not touch the port.
  const int before = port.reads;
  ASSERT_EQ(tree.GetInt("Period", v), StatusOk);
  EXPECT_EQ(v, 100) << "the cached value";
  EXPECT_EQ(port.reads, before);
  // Writing the invalidator spoils the cache.
  ASSERT_EQ(tree.SetInt("PeriodBase", 7), StatusOk);
  ASSERT_EQ(tree.GetInt("Period", v), StatusOk);
  EXPECT_EQ(v, 200);
  // A write goes through to the camera and stays cached.
  ASSERT_EQ(tree.SetInt("Period", 300), StatusOk);
  EXPECT_EQ(port.GetBig32(0x134), 300u);
  port.PutBig32(0x134, 400);
  ASSERT_EQ(tree.GetInt("Period", v), StatusOk);
  EXPECT_EQ(v, 300);
  // Drops every cached value, with no invalidator involved.
  tree.Invalidate();
  ASSERT_EQ(tree.GetInt("Period", v), StatusOk);
  EXPECT_EQ(v, 400);

  const char* impact = nullptr;
  // The impact lists the attributes a write of PeriodBase spoils. Nothing lists Period as an
  // invalidator, so its impact is empty.
  ASSERT_EQ(tree.GetImpact("PeriodBase", impact), StatusOk);
  EXPECT_STREQ(impact, "Period");
  ASSERT_EQ(tree.GetImpact("Period", impact), StatusOk);
  EXPECT_STREQ(impact, "");
}

TEST_F(GcTreeTest, AccessRulesAndTheirStatuses) {
  int64_t v = 0;
  double d = 0;
  std::string s;
  // The statuses: an unknown name gives NoDevice, a wrong value type Argument, a write to a
  // read-only node Protected, reading a command Argument, pIsImplemented at 0 NotSupported, and
  // pIsAvailable at 0 State.
  EXPECT_EQ(tree.GetInt("Nothing", v), StatusNoDevice);
  EXPECT_EQ(tree.GetInt("Gain", v), StatusArgument);
  EXPECT_EQ(tree.GetFloat("Width", d), StatusArgument);
  EXPECT_EQ(tree.GetString("Width", s), StatusArgument);
  EXPECT_EQ(tree.SetInt("Temperature", 3), StatusProtected);
  EXPECT_EQ(tree.GetInt("Start", v), StatusArgument);
  EXPECT_EQ(tree.GetInt("Secret", v), StatusNotSupported);
  EXPECT_EQ(tree.IsFaulty("Secret"), StatusNotSupported);
  EXPECT_EQ(tree.GetInt("Busy", v), StatusState);
  EXPECT_EQ(tree.IsFaulty("Width"), StatusOk);
  EXPECT_EQ(tree.SetInt("Fixed", 1), StatusProtected);
  ASSERT_EQ(tree.GetInt("Fixed", v), StatusOk);
  EXPECT_EQ(v, 42);

  struct FlagCase {
    const char* name;
    uint32_t flags;
  };
  // Total is a formula, so it is read-only. Fixed is a constant made read-only, so it is also
  // Const. Temperature is volatile.
  for (const FlagCase c :
       {FlagCase{"Width", TqAttrFlagRead | TqAttrFlagWrite},
        FlagCase{"Temperature", TqAttrFlagRead | TqAttrFlagVolatile},
        FlagCase{"Total", TqAttrFlagRead}, FlagCase{"Fixed", TqAttrFlagRead | TqAttrFlagConst}}) {
    uint32_t flags = 0;
    ASSERT_EQ(tree.GetFlags(c.name, flags), StatusOk);
    EXPECT_EQ(flags, c.flags) << c.name;
  }
  tTqAttrInfo info{};
  ASSERT_EQ(tree.GetInfo("Temperature", info), StatusOk);
  EXPECT_EQ(info.visibility, uint32_t{TqAttrExpert});
  EXPECT_STREQ(info.path, "/Image/Nested");

  // The port's own failure comes through unchanged.
  port.fail = StatusNoContact;
  EXPECT_EQ(tree.GetInt("Width", v), StatusNoContact);
  EXPECT_EQ(tree.IsFaulty("Width"), StatusNoContact);
}

TEST_F(GcTreeTest, ALoopingDescriptionIsAnsweredNotFollowedForever) {
  int64_t v = 0;
  // The loop's access has no end: neither readable nor writable.
  EXPECT_EQ(tree.GetInt("Loop", v), StatusProtected);
  EXPECT_EQ(tree.SetInt("Loop", 1), StatusProtected);
  // Read through a formula, the loop is followed until the depth runs out.
  EXPECT_EQ(tree.GetInt("LoopKnife", v), StatusUnexpected);
  EXPECT_EQ(tree.IsFaulty("LoopKnife"), StatusUnexpected);
}

TEST(GcTreeLoad, RefusesWhatIsNoDescription) {
  cGcTree tree;
  cGcTree::uPortBinding binding;
  // In order: empty text, text that is not XML, mismatched tags, and a well-formed document with
  // the wrong root.
  const char* texts[] = {"", "not xml", "<a><b></a>", "<?xml version=\"1.0\"?><html/>"};
  for (const char* t : texts)
    EXPECT_EQ(tree.Load(t, std::strlen(t), binding), StatusPlatformFailure) << t;
  // Deeply nested groups are no description either.
  std::string deep = "<RegisterDescription>";
  // Twenty nested Group levels exceed what the loader accepts.
  for (int i = 0; i < 20; ++i) deep += "<Group>";
  for (int i = 0; i < 20; ++i) deep += "</Group>";
  deep += "</RegisterDescription>";
  EXPECT_EQ(tree.Load(deep.c_str(), deep.size(), binding), StatusPlatformFailure);
}

TEST(GcTreeLoad, TheFirstDescriptionKeepsItsNamesAndCategoriesMerge) {
  MemoryPort first, second;
  const char* a = R"(<RegisterDescription>
    <Category Name="Root"><pFeature>X</pFeature></Category>
    <Integer Name="X"><Value>1</Value></Integer></RegisterDescription>)";
  const char* b = R"(<RegisterDescription>
    <Category Name="Root"><pFeature>X</pFeature><pFeature>Y</pFeature></Category>
    <Group Comment="more"><Integer Name="X"><Value>2</Value></Integer>
    <Integer Name="Y"><Value>3</Value></Integer></Group></RegisterDescription>)";
  cGcTree tree;
  cGcTree::uPortBinding binding;
  // An empty binding is enough: X and Y are constants that read no port.
  ASSERT_EQ(tree.Load(a, std::strlen(a), binding), StatusOk);
  ASSERT_EQ(tree.Load(b, std::strlen(b), binding), StatusOk);
  ASSERT_EQ(tree.Finish(), StatusOk);
  ASSERT_EQ(tree.Count(), 2u);
  int64_t v = 0;
  // X keeps the first description's value 1, while Root merges and adds Y from the second, even
  // though Y sits inside a Group.
  ASSERT_EQ(tree.GetInt("X", v), StatusOk);
  EXPECT_EQ(v, 1);
  ASSERT_EQ(tree.GetInt("Y", v), StatusOk);
  EXPECT_EQ(v, 3);
}

TEST(GcBuiltIn, DescriptionsLoadWithTheirPortsAndDecidedAccess) {
  // All four combinations of a writable camera name and a required upgrade.
  for (const bool writable : {false, true}) {
    for (const bool upgrade : {false, true}) {
      SCOPED_TRACE(std::to_string(writable) + std::to_string(upgrade));
      MemoryPort device(0x1000), driver(0x100);
      // The built-in description reads this driver register to report whether an upgrade is
      // required.
      driver.PutBig32(TqGcDriverRegister::UpgradeRequired, upgrade ? 1 : 0);
      cGcTree tree;
      cGcTree::uPortBinding binding;
      // Ports are bound by the names the descriptions use, not through others.
      binding.named = {{GcDevicePortName, &device}, {GcDriverPortName, &driver}};
      const std::string d = TqGcDriverDescription();
      const std::string b = TqGcBuiltInDescription(writable, upgrade);
      ASSERT_EQ(tree.Load(d.c_str(), d.size(), binding), StatusOk);
      ASSERT_EQ(tree.Load(b.c_str(), b.size(), binding), StatusOk);
      ASSERT_EQ(tree.Finish(), StatusOk);
      for (const char* name : {"ModelName", "CameraName", "TqAPIUpgradeRequired", "GvcpRetries",
                               "HeartbeatInterval", "GvspResendPercent", "DeviceEthAddress"})
        EXPECT_TRUE(tree.Exists(name)) << name;
      uint32_t flags = 0;
      ASSERT_EQ(tree.GetFlags("CameraName", flags), StatusOk);
      // The writable argument alone decides whether CameraName can be written.
      EXPECT_EQ((flags & TqAttrFlagWrite) != 0, writable);
      tTqAttrInfo info{};
      ASSERT_EQ(tree.GetInfo("TqAPIUpgradeRequired", info), StatusOk);
      // The upgrade argument decides only the visibility; the attribute stays read-only either
      // way.
      EXPECT_EQ(info.visibility, upgrade ? uint32_t{TqAttrBeginner} : uint32_t{TqAttrInvisible});
      EXPECT_EQ(info.flags & TqAttrFlagWrite, 0u);
      std::string entry;
      ASSERT_EQ(tree.GetEnum("TqAPIUpgradeRequired", entry), StatusOk);
      EXPECT_EQ(entry, upgrade ? "Yes" : "No");
      // The tick frequency is put together from two device words.
      device.PutBig32(0x93C, 1);
      device.PutBig32(0x940, 705032704);
      int64_t ticks = 0;
      ASSERT_EQ(tree.GetInt("GevTimestampTickFrequency", ticks), StatusOk);
      EXPECT_EQ(ticks, 5000000000);
      const char* impact = nullptr;
      ASSERT_EQ(tree.GetImpact("HeartbeatTimeout", impact), StatusOk);
      EXPECT_STREQ(impact, "HeartbeatInterval");
      // Multicast exists only while the driver port says the session controls the camera.
      EXPECT_EQ(tree.IsFaulty("MulticastEnable"), StatusNotSupported);
      driver.PutBig32(TqGcDriverRegister::ReadWrite, 1);
      EXPECT_EQ(tree.IsFaulty("MulticastEnable"), StatusOk);
    }
  }
}

TEST(GcFormula, EvaluatesWithPrecedenceAndRefusesWhatItCannot) {
  // The lookup answers only these names; any other gets StatusNoDevice, which Evaluate passes on
  // ("C + 1").
  const std::map<std::string, long double> vars = {{"A", 6}, {"B", 4}, {"TO", 2.5}};
  const cGcFormula::Lookup lookup = [&](const std::string& name, long double& v) {
    auto it = vars.find(name);
    if (it == vars.end()) return StatusNoDevice;
    v = it->second;
    return StatusOk;
  };
  struct Case {
    const char* text;
    StatusCode status;
    long double value;
  };
  // Precedence follows C: "0x10 | 1 << 2" is 16 | 4 = 20. Shifts run left to right: 2^40 >> 38 =
  // 4. Division by zero gives Rejected, syntax errors and a shift by 64 give Argument, and "1e3"
  // is read as 1000.
  const Case cases[] = {
      {"1 + 2 * 3", StatusOk, 7},      {"(1 + 2) * 3", StatusOk, 9},
      {"A - B - 1", StatusOk, 1},      {"A / B", StatusOk, 1.5},
      {"-A + 10", StatusOk, 4},        {"TO * 1000", StatusOk, 2500},
      {"0x10 | 1 << 2", StatusOk, 20}, {"A & 3", StatusOk, 2},
      {"7 % 4", StatusOk, 3},          {"1e3 / 8", StatusOk, 125},
      {"1 << 40 >> 38", StatusOk, 4},  {"A / (B - 4)", StatusRejected, 0},
      {"1 +", StatusArgument, 0},      {"(1", StatusArgument, 0},
      {"1 2", StatusArgument, 0},      {"$", StatusArgument, 0},
      {"1 << 64", StatusArgument, 0},  {"C + 1", StatusNoDevice, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    long double v = -1;
    EXPECT_EQ(cGcFormula::Evaluate(c.text, lookup, v), c.status);
    if (c.status == StatusOk) {
      EXPECT_EQ(v, c.value);
    }
  }
  // 200 nested parentheses are refused rather than evaluated.
  std::string deep(200, '(');
  deep += "1" + std::string(200, ')');
  long double v = 0;
  EXPECT_EQ(cGcFormula::Evaluate(deep, lookup, v), StatusArgument);
}

}  // namespace
