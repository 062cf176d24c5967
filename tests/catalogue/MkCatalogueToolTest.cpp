// tarnwick-mkcatalogue end to end: a manifest in a temporary folder is built,
// the blob's bytes are checked field by field at offsets written out here (not
// taken from the tool's code), and list and find are run on it; bad manifests
// and unreadable files give clear errors.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "catalogue/CatalogueBlobs.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace blobs;

namespace {

// exitCode stays -1 when the process ended by a signal instead of exiting.
struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Single quotes make std::system's shell pass a temporary path as one argument, even when it holds
// spaces.
std::string Quoted(const std::string& s) {
  return "'" + s + "'";
}

// Reads the whole file in binary mode. A file that cannot be opened yields an empty string, so Run
// still returns when the tool wrote nothing.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes SlurpBytes(const fs::path& p) {
  const std::string s = Slurp(p);
  return Bytes(s.begin(), s.end());
}

void Spit(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

void SpitBytes(const fs::path& p, const Bytes& b) {
  Spit(p, std::string(b.begin(), b.end()));
}

class MkCatalogueTool : public ::testing::Test {
 protected:
  // The folder name joins the process id and the test name, so concurrent runs and the
  // parameterised cases each get their own files. Removing the folder first clears anything left
  // by an earlier run that got the same id.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tarnwick-mkcat-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the tool through the shell with stdout and stderr captured in files inside dir_. Stdin
  // comes from /dev/null so the tool can never wait for input.
  RunResult Run(const std::string& args) {
    const fs::path out = dir_ / "stdout.txt", err = dir_ / "stderr.txt";
    const std::string cmd = Quoted(MKCATALOGUE_PATH) + " " + args + " >" + Quoted(out) + " 2>" +
                            Quoted(err) + " </dev/null";
    const int status = std::system(cmd.c_str());
    RunResult r;
    // WIFEXITED and WEXITSTATUS decode the wait status that std::system returns into the tool's
    // own exit code.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = Slurp(out);
    r.err = Slurp(err);
    return r;
  }

  fs::path dir_;
};

// Three bundles: a version-1 image from a file, a generated version-2 image,
// and a version-2 image wrapped round a file of code.
json SampleManifest() {
  return json::parse(R"({
    "comment": "test catalogue",
    "bundles": [
      { "headerVersion": 1,
        "firmwareVersion": { "major": 1, "minor": 42, "build": 15320 },
        "models": [
          { "name": "Zeta", "partClass": 2, "partNumber": 2152, "partVersion": "B" },
          { "name": "", "partClass": 2, "partNumber": 2152, "partVersion": 65 }
        ],
        "ucImage": { "file": "uc1.bin" },
        "fpgaImage": { "file": "sub/fpga1.bin" } },
      { "headerVersion": 2,
        "firmwareVersion": "1.54.19654",
        "models": [
          { "name": "VG-5000M", "partClass": 50, "partNumber": 20000, "partVersion": "A" },
          { "name": "OEM", "isVariant": true, "partClass": 6, "partNumber": 2690,
            "partVersion": "C" }
        ],
        "ucImage": { "size": 1000, "seed": 7 },
        "fpgaImage": { "size": 500, "seed": 8, "comment": "generated" } },
      { "headerVersion": 2,
        "firmwareVersion": { "major": 20042, "minor": 3, "build": 0 },
        "models": [ { "name": "Board", "partClass": 3584, "partNumber": 42, "partVersion": 0 } ],
        "ucImage": { "file": "code.bin" },
        "fpgaImage": { "size": 10, "seed": 1 } }
    ]
  })");
}

// The file sources are 300, 50 and 100 bytes long, and the offsets in the layout test rely on
// those sizes.
const Bytes kUc1 = Pattern(300, 3);
const Bytes kFpga1 = Pattern(50, 200);
const Bytes kCode = Pattern(100, 77);

}  // namespace

TEST_F(MkCatalogueTool, BuildsTheBlobAsTheFormatLaysItOut) {
  SpitBytes(dir_ / "uc1.bin", kUc1);
  fs::create_directories(dir_ / "sub");
  SpitBytes(dir_ / "sub" / "fpga1.bin", kFpga1);
  SpitBytes(dir_ / "code.bin", kCode);
  Spit(dir_ / "m.json", SampleManifest().dump(2));

  const RunResult r = Run("build " + Quoted(dir_ / "m.json") + " -o " + Quoted(dir_ / "c.bin"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Bytes blob = SlurpBytes(dir_ / "c.bin");

  // Bundle 0: header, records in file order, the file's Uc image with its
  // information block filled, the FPGA file.
  std::size_t at = 0;
  // A bundle starts with its total length, header version and model count, 12 bytes in all,
  // followed by 48-byte records. Here that gives 12 + 2·48 + 300 + 50 = 458.
  EXPECT_EQ(Get32(blob, at), 12u + 96 + 300 + 50);
  EXPECT_EQ(Get32(blob, at + 4), 1u);
  EXPECT_EQ(Get32(blob, at + 8), 2u);
  // A record's name starts at offset 0 and must stay under 32 characters, so byte 32 is always
  // zero. The class, number and version follow at 36, 40 and 44.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&blob[12])), "Zeta");
  EXPECT_EQ(blob[12 + 32], 0);
  EXPECT_EQ(Get32(blob, 12 + 36), 2u);
  EXPECT_EQ(Get32(blob, 12 + 40), 2152u);
  // The version written as "B" is stored as its character code, 66.
  EXPECT_EQ(Get32(blob, 12 + 44), 66u);
  // The second record starts at 12 + 48 = 60, and an empty name leaves its first byte zero.
  EXPECT_EQ(blob[60], 0);  // empty name
  EXPECT_EQ(Get32(blob, 60 + 44), 65u);
  const std::size_t uc0 = 12 + 96;
  Bytes expectedUc = kUc1;
  // The tool fills the version-1 block in place: a marker at 128, then 1, 42 and 15320, and the
  // image size at 152 (128 + 24). All other bytes of the file stay as they were.
  Put32(expectedUc, 128, 0xFFFFFFFF);
  Put32(expectedUc, 132, 1);
  Put32(expectedUc, 136, 42);
  Put32(expectedUc, 140, 15320);
  Put32(expectedUc, 152, 300);
  EXPECT_EQ(Bytes(blob.begin() + uc0, blob.begin() + uc0 + 300), expectedUc);
  EXPECT_EQ(Bytes(blob.begin() + uc0 + 300, blob.begin() + uc0 + 350), kFpga1);

  // Bundle 1: a 1000-byte chunk chain: the information chunk at 0x100000,
  // three data chunks and the terminator; then 500 FPGA bytes.
  at = Get32(blob, 0);
  EXPECT_EQ(Get32(blob, at), 12u + 96 + 1000 + 500);
  EXPECT_EQ(Get32(blob, at + 4), 2u);
  std::size_t uc = at + 12 + 96;
  // The first chunk header holds length 36 and address 0x100000. The information block follows at
  // uc + 8, and its size field at uc + 32 stays zero in version 2.
  EXPECT_EQ(Get32(blob, uc), 36u);
  EXPECT_EQ(Get32(blob, uc + 4), 0x100000u);
  EXPECT_EQ(Get32(blob, uc + 8), 0xFFFFFFFFu);
  EXPECT_EQ(Get32(blob, uc + 12), 1u);
  EXPECT_EQ(Get32(blob, uc + 16), 54u);
  EXPECT_EQ(Get32(blob, uc + 20), 19654u);
  EXPECT_EQ(Get32(blob, uc + 32), 0u);
  // Walks the chunks by their length fields until one has length zero; the information chunk
  // counts as one of the four.
  std::size_t pos = 0, dataChunks = 0;
  while (Get32(blob, uc + pos) != 0) {
    pos += 8 + Get32(blob, uc + pos);
    ++dataChunks;
  }
  EXPECT_EQ(dataChunks, 4u);
  // The terminator's 8 header bytes end exactly at the image's 1000th byte.
  EXPECT_EQ(pos + 8, 1000u);

  // Bundle 2: the code file's bytes, in order, inside the data chunks.
  at += Get32(blob, at);
  // One record gives 12 + 48. The Uc image is the 44-byte information chunk plus the 8-byte
  // terminator (52), three 8-byte data headers and 100 code bytes, and 10 FPGA bytes follow.
  EXPECT_EQ(Get32(blob, at), 12u + 48 + (52 + 3 * 8 + 100) + 10);
  uc = at + 12 + 48;
  // 44 skips the information chunk: its 8-byte header plus 36 bytes of block.
  pos = 44;
  Bytes code;
  while (Get32(blob, uc + pos) != 0) {
    const std::size_t len = Get32(blob, uc + pos);
    code.insert(code.end(), blob.begin() + uc + pos + 8, blob.begin() + uc + pos + 8 + len);
    pos += 8 + len;
  }
  EXPECT_EQ(code, kCode);
  // The third bundle's length must take it exactly to the end of the blob, leaving no stray bytes.
  EXPECT_EQ(at + Get32(blob, at), blob.size());
}

TEST_F(MkCatalogueTool, ListsAndFindsAsTheCataloguePagesDo) {
  SpitBytes(dir_ / "uc1.bin", kUc1);
  fs::create_directories(dir_ / "sub");
  SpitBytes(dir_ / "sub" / "fpga1.bin", kFpga1);
  SpitBytes(dir_ / "code.bin", kCode);
  Spit(dir_ / "m.json", SampleManifest().dump());
  const std::string blob = Quoted(dir_ / "c.bin");
  ASSERT_EQ(Run("build " + Quoted(dir_ / "m.json") + " -o " + blob).exitCode, 0);

  // An invalid bundle appended: a bare header with modelCount 0.
  Bytes bytes = SlurpBytes(dir_ / "c.bin");
  // A 12-byte header with version 2 and zero models, which the listing must report as invalid
  // instead of stopping.
  Append32(bytes, 12);
  Append32(bytes, 2);
  Append32(bytes, 0);
  SpitBytes(dir_ / "c.bin", bytes);

  const RunResult list = Run("list " + blob);
  ASSERT_EQ(list.exitCode, 0) << list.err;
  // The rows follow part class, number and version, not file order. The empty name prints as
  // 'n/a', and the broken bundle is named by its index.
  EXPECT_EQ(list.out,
            "'n/a', '02-2152A', '1.42.15320'\n"
            "'Zeta', '02-2152B', '1.42.15320'\n"
            "'OEM', '06-2690C', '1.54.19654'\n"
            "'VG-5000M', '50-20000A', '1.54.19654'\n"
            "'Board', 'E0000042', 'PART 02-0042C'\n"
            "bundle 3: invalid\n");

  // Each find takes a base class, number and version, then a variant class, number and version,
  // and prints the first matching bundle index or "none". Versions may be letters, decimal or hex,
  // so 0x41 matches "A".
  const struct {
    const char* args;
    const char* out;
  } finds[] = {
      {"2 2152 A 0 0 0", "0\n"},      {"0x2 2152 0x41 0 0 0", "0\n"}, {"1 1 1 6 2690 C", "1\n"},
      {"2 2152 65 6 2690 67", "0\n"},  // the earlier base match wins
      {"6 2690 C 0 0 0", "none\n"},    // a variant record is no base part
      {"1 1 1 6 2690 0", "none\n"},   {"3584 42 0 0 0 0", "2\n"},     {"0 0 0 0 0 0", "none\n"},
  };
  for (const auto& f : finds) {
    const RunResult r = Run("find " + blob + " " + f.args);
    EXPECT_EQ(r.exitCode, 0) << f.args << ": " << r.err;
    EXPECT_EQ(r.out, f.out) << f.args;
  }
}

TEST_F(MkCatalogueTool, GeneratedImagesDependOnlyOnSizeAndSeed) {
  json m = json::parse(R"({"bundles": [{ "headerVersion": 1, "firmwareVersion": "1.2.3",
      "models": [{ "name": "A", "partClass": 2, "partNumber": 1, "partVersion": "A" }],
      "ucImage": { "size": 4000, "seed": 11 }, "fpgaImage": { "size": 3000, "seed": 12 } }]})");
  Spit(dir_ / "a.json", m.dump());
  m["bundles"][0]["fpgaImage"]["seed"] = 13;
  Spit(dir_ / "b.json", m.dump());
  ASSERT_EQ(Run("build " + Quoted(dir_ / "a.json") + " -o " + Quoted(dir_ / "a1.bin")).exitCode, 0);
  ASSERT_EQ(Run("build " + Quoted(dir_ / "a.json") + " -o " + Quoted(dir_ / "a2.bin")).exitCode, 0);
  ASSERT_EQ(Run("build " + Quoted(dir_ / "b.json") + " -o " + Quoted(dir_ / "b.bin")).exitCode, 0);
  const Bytes a1 = SlurpBytes(dir_ / "a1.bin"), a2 = SlurpBytes(dir_ / "a2.bin"),
              b = SlurpBytes(dir_ / "b.bin");
  ASSERT_EQ(a1.size(), 12u + 48 + 4000 + 3000);
  EXPECT_EQ(a1, a2);
  ASSERT_EQ(b.size(), a1.size());
  const std::size_t fpga = 12 + 48 + 4000;
  EXPECT_TRUE(std::equal(a1.begin(), a1.begin() + fpga, b.begin()));
  EXPECT_FALSE(std::equal(a1.begin() + fpga, a1.end(), b.begin() + fpga));
}

struct BadManifest {
  const char* what;
  std::function<std::string()> text;
  const char* message;  // part of the error
};

// Lets gtest name a failing case by its description instead of dumping the struct's bytes.
void PrintTo(const BadManifest& c, std::ostream* os) {
  *os << c.what;
}

json GoodBundle() {
  return json::parse(R"({ "headerVersion": 1, "firmwareVersion": "1.2.3",
      "models": [{ "name": "VG-1", "partClass": 2, "partNumber": 2152, "partVersion": "A" }],
      "ucImage": { "size": 400, "seed": 1 }, "fpgaImage": { "size": 100, "seed": 2 } })");
}

// The broken bundle goes second, so the error must name bundles[1].
std::function<std::string()> SecondBundle(std::function<void(json&)> breakIt) {
  // The lambda holds its own copy of breakIt, so it still works after SecondBundle has returned
  // and the test finally calls it.
  return [breakIt] {
    json bad = GoodBundle();
    breakIt(bad);
    return json{{"bundles", json::array({GoodBundle(), bad})}}.dump();
  };
}

class MkCatalogueBadManifest : public MkCatalogueTool,
                               public ::testing::WithParamInterface<BadManifest> {};

// Manifest errors exit with 1, while unreadable files exit with 2. The message must name the
// manifest file, and a failed build leaves behind neither the output nor its temporary file.
TEST_P(MkCatalogueBadManifest, NamesTheBundleAndField) {
  const BadManifest& c = GetParam();
  Spit(dir_ / "bad.json", c.text());
  const RunResult r = Run("build " + Quoted(dir_ / "bad.json") + " -o " + Quoted(dir_ / "o.bin"));
  EXPECT_EQ(r.exitCode, 1) << c.what;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
  EXPECT_NE(r.err.find("bad.json"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "o.bin")) << c.what;
  EXPECT_FALSE(fs::exists(dir_ / "o.bin.tmp")) << c.what;
}

// 4294967296 is 2^32, one more than the largest value a 32-bit field can hold.
INSTANTIATE_TEST_SUITE_P(
    Errors, MkCatalogueBadManifest,
    ::testing::Values(
        BadManifest{"not JSON", [] { return std::string("{ \"bundles\": [ "); }, "not valid JSON"},
        // A number too large for any numeric type is a reading error too, not a crash.
        BadManifest{"number beyond a double",
                    [] { return std::string("{\"bundles\": [{\"headerVersion\": 1e99999}]}"); },
                    "not valid JSON"},
        BadManifest{"no bundles", [] { return std::string("{}"); },
                    "manifest: missing member \"bundles\""},
        BadManifest{"missing partClass",
                    SecondBundle([](json& b) { b["models"][0].erase("partClass"); }),
                    "bundles[1].models[0]: missing member \"partClass\""},
        BadManifest{"two-letter version",
                    SecondBundle([](json& b) { b["models"][0]["partVersion"] = "AB"; }),
                    "bundles[1].models[0].partVersion: expected a number or a one-letter text"},
        BadManifest{"negative part number",
                    SecondBundle([](json& b) { b["models"][0]["partNumber"] = -1; }),
                    "bundles[1].models[0].partNumber: expected an unsigned whole number"},
        BadManifest{"part number over 32 bits",
                    SecondBundle([](json& b) { b["models"][0]["partNumber"] = 4294967296ull; }),
                    "bundles[1].models[0].partNumber: 4294967296 is larger than 4294967295"},
        BadManifest{"misspelt member",
                    SecondBundle([](json& b) { b["models"][0]["partnumber"] = 1; }),
                    "bundles[1].models[0]: unknown member \"partnumber\""},
        BadManifest{"name too long",
                    SecondBundle([](json& b) { b["models"][0]["name"] = std::string(32, 'x'); }),
                    "bundles[1].models[0].name"},
        BadManifest{"header version 3", SecondBundle([](json& b) { b["headerVersion"] = 3; }),
                    "bundles[1].headerVersion: expected 1 or 2"},
        BadManifest{"no models", SecondBundle([](json& b) { b["models"] = json::array(); }),
                    "bundles[1].models: expected a list of at least one model record"},
        BadManifest{"bad version text",
                    SecondBundle([](json& b) { b["firmwareVersion"] = "1.54"; }),
                    "bundles[1].firmwareVersion: expected \"major.minor.build\""},
        BadManifest{"version-1 Uc image too small",
                    SecondBundle([](json& b) { b["ucImage"]["size"] = 163; }),
                    "bundles[1].ucImage.size: 163 is too small"},
        BadManifest{"empty FPGA image", SecondBundle([](json& b) { b["fpgaImage"]["size"] = 0; }),
                    "bundles[1].fpgaImage.size: 0 is too small"},
        BadManifest{"file and size at once",
                    SecondBundle([](json& b) { b["ucImage"]["file"] = "x.bin"; }),
                    "bundles[1].ucImage: give either \"file\" or \"size\" and \"seed\""},
        BadManifest{"missing image file", SecondBundle([](json& b) {
                      // Image files are looked up beside the manifest, as the first test shows,
                      // and nothing.bin there does not exist.
                      b["fpgaImage"] = {{"file", "nothere.bin"}};
                    }),
                    "bundles[1].fpgaImage.file: cannot read"},
        BadManifest{"missing seed", SecondBundle([](json& b) { b["ucImage"].erase("seed"); }),
                    "bundles[1].ucImage: missing member \"seed\""}));

// A missing file and a folder both count as unreadable: exit status 2, "cannot read" on stderr and
// nothing on stdout.
TEST_F(MkCatalogueTool, UnreadableFilesExitWithStatusTwo) {
  fs::create_directories(dir_ / "folder");
  for (const std::string& args :
       {"list " + Quoted(dir_ / "missing.bin"), "list " + Quoted(dir_ / "folder"),
        "find " + Quoted(dir_ / "missing.bin") + " 2 2152 A 0 0 0",
        "build " + Quoted(dir_ / "missing.json") + " -o " + Quoted(dir_ / "o.bin")}) {
    const RunResult r = Run(args);
    EXPECT_EQ(r.exitCode, 2) << args;
    EXPECT_NE(r.err.find("cannot read"), std::string::npos) << args << ": " << r.err;
    EXPECT_TRUE(r.out.empty()) << args;
  }
}

// A two-letter version, too few numbers and no command at all each give status 2. An empty file
// reads as a catalogue with no bundles, so find answers "none" with status 0.
TEST_F(MkCatalogueTool, CommandLineMistakesAreUsageErrors) {
  Spit(dir_ / "empty.bin", "");
  EXPECT_EQ(Run("find " + Quoted(dir_ / "empty.bin") + " 2 2152 AB 0 0 0").exitCode, 2);
  EXPECT_EQ(Run("find " + Quoted(dir_ / "empty.bin") + " 2 2152").exitCode, 2);
  EXPECT_EQ(Run("").exitCode, 2);
  const RunResult none = Run("find " + Quoted(dir_ / "empty.bin") + " 2 2152 A 0 0 0");
  EXPECT_EQ(none.exitCode, 0);
  EXPECT_EQ(none.out, "none\n");
}

// Help goes to stdout with status 0 and must mention each manifest member a user writes.
TEST_F(MkCatalogueTool, HelpExplainsTheManifest) {
  const RunResult r = Run("build --help");
  EXPECT_EQ(r.exitCode, 0);
  for (const char* word :
       {"headerVersion", "firmwareVersion", "isVariant", "partVersion", "seed", "file"}) {
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
  }
}
