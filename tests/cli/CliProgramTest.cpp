// tarnwick-cli run as a program on what needs no network: version, help,
// the catalogue's contents, and input errors that stop a command before the
// camera library starts.
#include <unistd.h>

#include <filesystem>

#include "cli/CliTestKit.h"
#include "update/CContentsList.h"

#ifndef TARNWICK_DEMO_CATALOGUE_BLOB
#error "TARNWICK_DEMO_CATALOGUE_BLOB must name the demo catalogue file"
#endif

namespace clitest {
namespace {

// Gives each test a fresh directory made by mkdtemp; TearDown removes it with everything the test
// wrote.
class CliProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    // The template must be a writable array because mkdtemp replaces the trailing XXXXXX in place.
    char dir[] = "/tmp/tarnwick-cli-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    directory = dir;
  }
  void TearDown() override { std::filesystem::remove_all(directory); }
  std::string directory;
};

TEST_F(CliProgramTest, VersionAndHelp) {
  const tCliRun version = RunCli(nullptr, {"--version"});
  EXPECT_EQ(version.exitCode, 0);
  // The version line must be exactly the program name, one space, the build's project version and
  // a newline.
  EXPECT_EQ(version.out, "tarnwick-cli " TARNWICK_PROJECT_VERSION "\n");
  // Help for a subcommand exits 0, names the --recovery option on standard output and writes
  // nothing to standard error.
  const tCliRun help = RunCli(nullptr, {"update", "--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("--recovery"), std::string::npos) << help.out;
  EXPECT_TRUE(help.err.empty()) << help.err;
}

// The rows of the contents page, from the built-in catalogue and from the
// same catalogue given as a file.
TEST_F(CliProgramTest, ContentsAreTheSortedCatalogueRows) {
  // The expected rows come from the library's own sorting of the built-in catalogue; more than
  // five rows makes the order check meaningful.
  const std::vector<tContentsRow> rows = SortedContentsRows(DemoCatalogue());
  ASSERT_GT(rows.size(), 5u);
  // Both runs must print the same rows: one from the built-in catalogue, and one from the demo
  // catalogue file given with --catalogue, with --json placed before the subcommand.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"contents", "--json"},
        std::vector<std::string>{"--json", "contents", "--catalogue",
                                 TARNWICK_DEMO_CATALOGUE_BLOB}}) {
    const tCliRun run = RunCli(nullptr, arguments);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json document = Document(run.out);
    EXPECT_EQ(document["command"], "contents");
    EXPECT_EQ(document["exitCode"], 0);
    // The row count is asserted so that the indexing below never goes past the document's rows.
    ASSERT_EQ(document["rows"].size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(document["rows"][i]["model"], rows[i].modelName) << i;
      EXPECT_EQ(document["rows"][i]["part"], rows[i].partText) << i;
      EXPECT_EQ(document["rows"][i]["firmware"], rows[i].firmwareVersionText) << i;
    }
  }
  // Without --json the output is a text table that starts with the MODEL heading and has
  // fixed-width columns, as the expected VG-1520M row shows.
  const tCliRun text = RunCli(nullptr, {"contents"});
  EXPECT_EQ(text.exitCode, 0);
  EXPECT_EQ(text.out.rfind("MODEL", 0), 0u) << text.out;
  EXPECT_NE(text.out.find("VG-1520M        02-2152A   1.54.19654\n"), std::string::npos)
      << text.out;
}

// Input errors: exit code ExitUsage, a sentence on standard error naming the
// problem, and with --json a document carrying both.
TEST_F(CliProgramTest, InputErrorsExitWithTwo) {
  // 300 bytes of one repeated value make a readable file that is not a catalogue. It separates
  // this error from the "Cannot read" error that a missing file gives.
  const std::string junk = WriteFile(directory + "/junk.bin", std::string(300, '\x5a'));
  struct tCase {
    std::vector<std::string> arguments;
    const char* says;
  };
  // Each case pairs arguments with a fragment of the expected sentence. The cases cover the
  // catalogue, the log path, selectors, addresses, masks and a missing device list, all refused
  // before any camera work.
  const tCase cases[] = {
      {{"contents", "--catalogue", directory + "/missing.bin"}, "Cannot read the catalogue"},
      {{"contents", "--catalogue", junk}, "holds no usable firmware bundle"},
      {{"list", "--catalogue", junk}, "holds no usable firmware bundle"},
      {{"contents", "--log", directory + "/no/such/folder/log.txt"}, "Cannot write the log file"},
      {{"update", "0xZZ"}, "is not a unique id"},
      {{"update", "1", "169.254.1.300"}, "is not an IPv4 address"},
      {{"info", "02:54:51"}, "is not a MAC"},
      {{"ip", "set", "1", "127.0.0.1", "255.0.0.0"}, "loopback"},
      {{"ip", "set", "1", "169.254.1.2", "255.0.255.0"}, "not a usable subnet mask"},
      {{"force-ip", "02:54:51:00:00", "169.254.1.2", "255.255.0.0"}, "is not a MAC"},
      {{"force-ip", "02:54:51:00:00:01", "169.254.255.255", "255.255.0.0"}, "broadcast address"},
      {{"update"}, "name the devices to load"},
  };
  for (const tCase& c : cases) {
    const tCliRun run = RunCli(nullptr, c.arguments);
    // 2 is the exit code that the comment above calls ExitUsage.
    EXPECT_EQ(run.exitCode, 2) << testing::PrintToString(c.arguments) << "\n" << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos)
        << testing::PrintToString(c.arguments) << " said: " << run.err;

    // Each case runs again with --json appended. The document must then carry exitCode 2 and the
    // same sentence in its error field; value() gives an empty string when the field is absent, so
    // the check fails.
    std::vector<std::string> withJson = c.arguments;
    withJson.push_back("--json");
    const tCliRun jsonRun = RunCli(nullptr, withJson);
    EXPECT_EQ(jsonRun.exitCode, 2);
    const json document = Document(jsonRun.out);
    EXPECT_EQ(document["exitCode"], 2) << jsonRun.out;
    EXPECT_NE(document.value("error", "").find(c.says), std::string::npos) << jsonRun.out;
  }
}

}  // namespace
}  // namespace clitest
