// The description location a camera gives and the local file name made from
// it: every way a camera could name a path on this machine comes out as a
// plain name in the current directory, or is refused.
#include <gtest/gtest.h>

#include <string>

#include "TqApi/Genicam/inc/TqGcDescriptionFile.h"

namespace {

// One sanitizer case: the text a camera gives and the name expected from it.
struct NameCase {
  std::string given;
  std::string expected;  // empty: refused
};

TEST(GcSafeFileName, KeepsOnlyAPlainNameOfSafeCharacters) {
  // A 100-letter stem shows the cut. With ".xml" the stem drops to 60, so the name is 60 + 4 = 64
  // characters. Without an extension the name is 64 letters. A 19-character extension is dropped
  // entirely, leaving 64 letters of stem.
  const std::string longStem(100, 'a');
  const NameCase cases[] = {
      {"tarnwick-sim.xml", "tarnwick-sim.xml"},
      {"VG_2152A-v1.20.xml", "VG_2152A-v1.20.xml"},
      {"../x.xml", "x.xml"},
      {"../../../../etc/cron.d/job", "job"},
      {"/etc/passwd", "passwd"},
      {"..\\..\\windows\\win.ini", "win.ini"},
      {"C:\\temp\\cam.xml", "cam.xml"},
      {".hidden", "hidden"},
      {"...bashrc", "bashrc"},
      {"-rf.xml", "rf.xml"},
      {". -.xml", "xml"},
      {"x..y...xml", "x.y.xml"},
      {"a b*c?<d>|e\"f.xml", "abcdef.xml"},
      {"caf\xc3\xa9.xml", "caf.xml"},
      {"name\r\n.xml", "name.xml"},
      {longStem + ".xml", std::string(60, 'a') + ".xml"},
      {longStem, std::string(64, 'a')},
      {std::string(70, 'b') + ".averylongextension", std::string(64, 'b')},
      {"..", ""},
      {"...", ""},
      {"/", ""},
      {"dir/", ""},
      {"", ""},
      {"***", ""},
      {"\x01\x02\x7f", ""},
      {"../..", ""},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.given);
    // Pre-filled so that a refused case can show the output was left untouched.
    std::string name = "unchanged";
    const bool ok = TqGcSafeFileName(c.given, name);
    if (c.expected.empty()) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(name, "unchanged");
      continue;
    }
    ASSERT_TRUE(ok);
    EXPECT_EQ(name, c.expected);
    // These hold for every accepted name, whatever the case: within the size bound, no separator,
    // no leading dot.
    EXPECT_LE(name.size(), GcMaxFileName);
    EXPECT_EQ(name.find('/'), std::string::npos);
    EXPECT_NE(name[0], '.');
  }
}

TEST(GcDescriptionUrl, ReadsLocalLocationsAndRefusesTheRest) {
  struct UrlCase {
    std::string text;
    bool ok;
    std::string name;
    uint32_t address, length;
  };
  // Address and length are hex without "0x": "100000;9F5" gives 0x100000 and 0x9F5. The name keeps
  // any inner semicolons, anything after "?" is dropped, and no sanitizing happens here
  // ("../x.xml" survives). The length must be nonzero and at most 0x800000, and the area must end
  // at or below 2^32: 0xFFFFFF00 + 0x100 is exactly 2^32 and is accepted, while + 0x101 is
  // refused.
  const UrlCase cases[] = {
      {"Local:tarnwick-sim.xml;100000;9F5", true, "tarnwick-sim.xml", 0x100000, 0x9F5},
      {"local:A.xml;0x2000;10", false, "", 0, 0},  // no "0x" in this form
      {"LOCAL:a;2000;10?SchemaVersion=1.1.0", true, "a", 0x2000, 0x10},
      {"Local:with;semicolon.xml;10;20", true, "with;semicolon.xml", 0x10, 0x20},
      {"Local:../x.xml;10;20", true, "../x.xml", 0x10, 0x20},
      {"File:cam.xml", false, "", 0, 0},
      {"http://example/cam.xml", false, "", 0, 0},
      {"Local:cam.xml;10", false, "", 0, 0},
      {"Local:;10;20", false, "", 0, 0},
      {"Local:cam.xml;zz;20", false, "", 0, 0},
      {"Local:cam.xml;10;0", false, "", 0, 0},
      {"Local:cam.xml;10;800001", false, "", 0, 0},                        // beyond the 8 MiB bound
      {"Local:cam.xml;FFFFFF00;100", true, "cam.xml", 0xFFFFFF00, 0x100},  // ends at the top
      {"Local:cam.xml;FFFFFF00;101", false, "", 0, 0},
      {"Local:cam.xml;FFFFFF00;100000000", false, "", 0, 0},
      {"", false, "", 0, 0},
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.text);
    uGcDescriptionUrl url;
    // The size passed counts the terminating null as well.
    const StatusCode r = TqGcParseUrl(c.text.c_str(), c.text.size() + 1, url);
    if (!c.ok) {
      // Every refusal gives the same status, whatever the reason.
      EXPECT_EQ(r, StatusPlatformFailure);
      continue;
    }
    ASSERT_EQ(r, StatusOk);
    EXPECT_EQ(url.fileName, c.name);
    EXPECT_EQ(url.address, c.address);
    EXPECT_EQ(url.length, c.length);
  }
}

TEST(GcDescriptionUrl, ReadsNoFurtherThanTheRegister) {
  // 128 bytes without an end: the location is cut where the register ends.
  std::string text = "Local:" + std::string(110, 'n') + ".xml;100000;9F5";
  uGcDescriptionUrl url;
  // The text is 6 + 110 + 4 + 12 = 132 characters. Cut at the register's size, it loses the
  // numbers after the name, so parsing fails rather than reading past the register.
  EXPECT_EQ(TqGcParseUrl(text.c_str(), GcUrlRegisterSize, url), StatusPlatformFailure);
  text = "Local:n.xml;100000;9F5";
  // A size without the terminating null still parses the whole text.
  EXPECT_EQ(TqGcParseUrl(text.c_str(), text.size(), url), StatusOk);
  EXPECT_EQ(url.length, 0x9F5u);
}

}  // namespace
