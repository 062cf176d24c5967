// The feature description engine against descriptions a camera could use to
// hold the library up: categories and formulas that expand without end, a
// description whose attribute list would need more work than any camera's
// honest one, many thousands of features, and formulas whose values do not
// fit the 64-bit integers they are converted to.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "TqApi/Genicam/inc/cGcFormula.h"
#include "TqApi/Genicam/inc/cGcTree.h"
#include "camera/HostileDescriptions.h"
#include "camera/MemoryPort.h"
#include "camera/Watchdog.h"

namespace {

using namespace std::chrono_literals;

// Generous for a busy two-core machine; an engine that expands nodes once per
// reference needs minutes or more for each case.
constexpr auto bound = 20s;

// Registers in memory that stop answering after `limit` reads, so that an
// engine reading a register once per reference fails at once instead of
// reading for minutes.
class CountingPort : public MemoryPort {
 public:
  explicit CountingPort(int limit) : MemoryPort(0x10000), limit(limit) {}
  StatusCode Read(uint64_t address, void* buffer, uint32_t length) override {
    if (reads >= limit) {
      ++reads;
      return StatusNoContact;
    }
    return MemoryPort::Read(address, buffer, length);
  }
  const int limit;
};

constexpr uint64_t leafAddress = 0x100;  // holds 1
constexpr uint64_t zeroAddress = 0x200;  // holds 0

TEST(GcHostile, EachNodeIsExpandedOncePerOperation) {
  struct Case {
    const char* name;
    std::string xml;
    int maxReads;  // register reads the check's operations may need
    std::function<void(cGcTree&)> check;
  };
  const std::vector<Case> cases = {
      {"formula X+X, 30 levels", hostile::KnifeChain(30, leafAddress),
       2,  // one read in each of the two operations
       [](cGcTree& tree) {
         int64_t v = 0;
         ASSERT_EQ(tree.GetInt("K0", v), StatusOk);
         EXPECT_EQ(v, int64_t{1} << 30);
         EXPECT_EQ(tree.IsFaulty("K0"), StatusOk);
       }},
      {"register address from the next register four times, 15 levels",
       hostile::AddressChain(15, zeroAddress), 16,
       [](cGcTree& tree) {
         int64_t v = 1;
         ASSERT_EQ(tree.GetInt("A0", v), StatusOk);
         EXPECT_EQ(v, 0);
       }},
      {"64 entries guarded by a formula X+X, 24 levels",
       hostile::GuardedEntries(24, 64, leafAddress), 1,
       [](cGcTree& tree) {
         std::string entries;
         ASSERT_EQ(tree.RangeEnum("E", entries), StatusOk);
         std::string all;
         for (int e = 0; e < 64; ++e) all += (e ? ",E" : "E") + std::to_string(e);
         EXPECT_EQ(entries, all);
       }},
      // Last: on an engine that expands every listing this case does not
      // fail, it runs for minutes, and the watchdog ends the program.
      {"two categories listing each other twice", hostile::MutualCategories(), 0,
       [](cGcTree& tree) {
         ASSERT_EQ(tree.Count(), 2u);
         const char* path = nullptr;
         ASSERT_EQ(tree.GetPath("Plain", path), StatusOk);
         EXPECT_STREQ(path, "/A");
         ASSERT_EQ(tree.GetPath("Other", path), StatusOk);
         EXPECT_STREQ(path, "/A/B");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingPort port(1000);
    port.PutBig32(leafAddress, 1);
    cGcTree tree;
    cGcTree::uPortBinding binding;
    binding.others = &port;
    FinishesWithin(bound, c.name, [&] {
      ASSERT_EQ(tree.Load(c.xml.c_str(), c.xml.size(), binding), StatusOk);
      ASSERT_EQ(tree.Finish(), StatusOk);
      c.check(tree);
    });
    EXPECT_LE(port.reads, c.maxReads);
  }
}

// N integers that all read one register, which a write of any of them
// spoils: every attribute's impact lists all the others, N * N names.
std::string EveryoneImpactsEveryone(int n) {
  std::string body = "  <Category Name=\"Root\">";
  for (int i = 0; i < n; ++i) body += "<pFeature>I" + std::to_string(i) + "</pFeature>";
  body += "</Category>\n";
  for (int i = 0; i < n; ++i)
    body += "  <Integer Name=\"I" + std::to_string(i) + "\"><pValue>Shared</pValue></Integer>\n";
  return hostile::Wrap(
      body + hostile::IntReg("Shared", zeroAddress, "<pInvalidator>Shared</pInvalidator>"));
}

TEST(GcHostile, ADescriptionBeyondTheWorkBoundIsRefusedNotBuilt) {
  // Just past the engine's bound, and well inside it.
  constexpr int past = 2100;
  static_assert(uint64_t{past} * past > cGcTree::maxFinishWork);
  static_assert(uint64_t{past - 100} * (past - 100) < cGcTree::maxFinishWork);
  struct Case {
    int attributes;
    StatusCode finish;
  };
  for (const Case c : {Case{past, StatusNotSupported}, Case{200, StatusOk}}) {
    SCOPED_TRACE(c.attributes);
    const std::string xml = EveryoneImpactsEveryone(c.attributes);
    MemoryPort port;
    cGcTree tree;
    cGcTree::uPortBinding binding;
    binding.others = &port;
    ASSERT_EQ(tree.Load(xml.c_str(), xml.size(), binding), StatusOk);
    FinishesWithin(bound, "the attribute list", [&] { EXPECT_EQ(tree.Finish(), c.finish); });
    if (c.finish != StatusOk) {
      EXPECT_EQ(tree.Count(), 0u) << "no half-built attribute list";
      continue;
    }
    ASSERT_EQ(tree.Count(), uint32_t(c.attributes));
    const char* impact = nullptr;
    ASSERT_EQ(tree.GetImpact("I7", impact), StatusOk);
    EXPECT_EQ(std::strncmp(impact, "I0,I1,I2,I3,I4,I5,I6,I8,", 24), 0) << impact;
  }
}

// Features F0..F(n-1) in n registers; writing F(i) spoils the register of
// F(i+1), so each feature impacts the next one.
std::string ManyFeatures(int n) {
  std::string body = "  <Category Name=\"Root\">";
  for (int i = 0; i < n; ++i) body += "<pFeature>F" + std::to_string(i) + "</pFeature>";
  body += "</Category>\n";
  for (int i = 0; i < n; ++i) {
    const std::string s = std::to_string(i);
    body += "  <Integer Name=\"F" + s + "\"><pValue>R" + s + "</pValue></Integer>\n";
    const std::string invalidator =
        i > 0 ? "<pInvalidator>F" + std::to_string(i - 1) + "</pInvalidator>" : "";
    body += hostile::IntReg("R" + s, 4u * uint64_t(i), invalidator);
  }
  return hostile::Wrap(body);
}

TEST(GcHostile, TheAttributeListOfManyFeaturesIsBuiltInLinearTime) {
  // An attribute list that compares every attribute with every other needs
  // minutes for this many (20,000 took over a second in a release build);
  // one that looks the readers of each node up needs about a second here.
  constexpr int features = 50000;
  const std::string xml = ManyFeatures(features);
  MemoryPort port(4 * features);
  cGcTree tree;
  cGcTree::uPortBinding binding;
  binding.others = &port;
  ASSERT_EQ(tree.Load(xml.c_str(), xml.size(), binding), StatusOk);
  const auto took = FinishesWithin(bound, "the attribute list of many features",
                                   [&] { ASSERT_EQ(tree.Finish(), StatusOk); });
  RecordProperty("finish_ms", int(took.count()));
  ASSERT_EQ(tree.Count(), uint32_t(features));
  struct Impact {
    const char* name;
    const char* impact;
  };
  for (const Impact i : {Impact{"F0", "F1"}, Impact{"F31999", "F32000"}, Impact{"F49999", ""}}) {
    const char* impact = nullptr;
    ASSERT_EQ(tree.GetImpact(i.name, impact), StatusOk);
    EXPECT_STREQ(impact, i.impact) << i.name;
  }
  EXPECT_STREQ(tree.NameAt(features - 1), "F49999");
}

// ------------------------------------------------------------ conversions

TEST(GcHostile, FormulaValuesOutsideSixtyFourBitsAreRefusedWhereIntegersAreNeeded) {
  const cGcFormula::Lookup none;
  struct Case {
    const char* text;
    StatusCode status;
    long double value;
  };
  const Case cases[] = {
      {"1e30|1", StatusArgument, 0},
      {"-1e30 & 1", StatusArgument, 0},
      {"(1e5000 * 0) | 1", StatusArgument, 0},  // not a number
      {"1e5000 & 1", StatusArgument, 0},        // infinite
      {"1 << 1e30", StatusArgument, 0},
      {"1 << -1e30", StatusArgument, 0},
      {"1 >> (1e5000 * 0)", StatusArgument, 0},
      {"1e30 + 1", StatusOk, 1e30L + 1},  // arithmetic stays in floating point
      // A 64-bit mask and a negative number are bit patterns the operators take.
      {"0xFFFFFFFFFFFFFFFF & 0xFF", StatusOk, 255},
      {"-1 & 0xFF", StatusOk, 255},
      {"0x8000000000000000 >> 63", StatusOk, 1},
      {"2.9 | 0", StatusOk, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    long double v = -7;
    EXPECT_EQ(cGcFormula::Evaluate(c.text, none, v), c.status);
    if (c.status == StatusOk) {
      EXPECT_EQ(v, c.value);
    }
  }
}

// Integers read through nodes whose values are no 64-bit integer: a float
// register holding NaN, a converter that lands half a step below 2^63.
const char* const conversionDescription = R"(<RegisterDescription>
  <Category Name="Root"><pFeature>Bounded</pFeature><pFeature>Placed</pFeature>
    <pFeature>Huge</pFeature><pFeature>Fine</pFeature></Category>
  <FloatReg Name="NotANumber"><Address>0x10</Address><Length>4</Length><AccessMode>RW</AccessMode>
    <pPort>Device</pPort><Endianess>BigEndian</Endianess></FloatReg>
  <IntReg Name="Plain"><Address>0x20</Address><Length>4</Length><AccessMode>RW</AccessMode>
    <pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
  <Integer Name="Bounded"><pValue>Plain</pValue><Min>0</Min><pMax>NotANumber</pMax></Integer>
  <IntReg Name="Placed"><Address>0x20</Address><pAddress>NotANumber</pAddress><Length>4</Length>
    <AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
  <Converter Name="NearTop"><pValue>Plain</pValue><FormulaTo>FROM</FormulaTo>
    <FormulaFrom>TO + 9223372036854775807.5</FormulaFrom></Converter>
  <Integer Name="Huge"><pValue>NearTop</pValue></Integer>
  <Converter Name="Small"><pValue>Plain</pValue><FormulaTo>FROM</FormulaTo>
    <FormulaFrom>TO + 0.5</FormulaFrom></Converter>
  <Integer Name="Fine"><pValue>Small</pValue></Integer>
  <Port Name="Device"/>
</RegisterDescription>)";

TEST(GcHostile, IntegersFromNodesThatHoldNoSixtyFourBitIntegerAreRefused) {
  MemoryPort port;
  port.PutBig32(0x10, 0x7FC00000);  // a quiet NaN
  port.PutBig32(0x20, 0);
  cGcTree tree;
  cGcTree::uPortBinding binding;
  binding.others = &port;
  ASSERT_EQ(tree.Load(conversionDescription, std::strlen(conversionDescription), binding),
            StatusOk);
  ASSERT_EQ(tree.Finish(), StatusOk);
  int64_t min = 0, max = 0, v = 0;
  EXPECT_EQ(tree.RangeInt("Bounded", min, max), StatusUnexpected);
  EXPECT_EQ(tree.GetInt("Placed", v), StatusUnexpected);
  EXPECT_EQ(tree.GetInt("Huge", v), StatusUnexpected);
  // Half a step is rounded away from zero, as before.
  ASSERT_EQ(tree.GetInt("Fine", v), StatusOk);
  EXPECT_EQ(v, 1);
}

}  // namespace
