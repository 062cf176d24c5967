// The command line: which command and options each argument list gives,
// and the exit code and message of those that cannot be run.
#include <gtest/gtest.h>

#include "cli/CCliOptions.h"

namespace {

CCliOptions::tParsed Parse(std::vector<std::string> words) {
  // The program name goes first because Parse reads the words after argv[0].
  words.insert(words.begin(), "tarnwick-cli");
  std::vector<const char*> argv;
  for (const auto& w : words) argv.push_back(w.c_str());
  // argv points into the local copy of words, which stays alive until Parse returns.
  return CCliOptions::Parse(int(argv.size()), argv.data());
}

TEST(CliOptionsTest, CommandsAndTheirOptions) {
  struct tCase {
    std::vector<std::string> words;
    tCommand command;
  };
  const tCase cases[] = {
      {{"list"}, tCommand::List},
      {{"contents"}, tCommand::Contents},
      {{"update", "--all"}, tCommand::Update},
      {{"info", "1"}, tCommand::Info},
      {{"ip", "get", "1"}, tCommand::IpGet},
      {{"ip", "set", "1", "--dhcp"}, tCommand::IpSet},
      {{"force-ip", "02:54:51:00:00:01", "169.254.1.1", "255.255.0.0"}, tCommand::ForceIp},
      {{"doctor"}, tCommand::Doctor},
  };
  for (const tCase& c : cases) {
    const auto parsed = Parse(c.words);
    EXPECT_TRUE(parsed.run) << c.words.front() << ": " << parsed.errors;
    EXPECT_EQ(parsed.options.command, c.command) << c.words.front();
    // Only the first two letters are compared, since "ip get" and "ip set" share the word "ip",
    // and no more of the name is fixed.
    EXPECT_EQ(CCliOptions::CommandName(c.command).substr(0, 2), c.words.front().substr(0, 2));
  }
}

TEST(CliOptionsTest, CommonOptionsBeforeOrAfterTheCommand) {
  // Common options give the same result whether they come before or after the command word.
  for (const auto& words : std::vector<std::vector<std::string>>{
           {"--json", "--wait", "1.5", "--catalogue", "c.bin", "--log", "l.txt", "list"},
           {"list", "--json", "--wait", "1.5", "--catalogue", "c.bin", "--log", "l.txt"}}) {
    const auto parsed = Parse(words);
    ASSERT_TRUE(parsed.run) << parsed.errors;
    EXPECT_TRUE(parsed.options.json);
    EXPECT_DOUBLE_EQ(parsed.options.waitSeconds, 1.5);
    EXPECT_EQ(parsed.options.cataloguePath, "c.bin");
    EXPECT_EQ(parsed.options.logPath, "l.txt");
  }
  const auto defaults = Parse({"list"});
  EXPECT_FALSE(defaults.options.json);
  // With no --wait, the wait is 3 seconds.
  EXPECT_DOUBLE_EQ(defaults.options.waitSeconds, 3);
  EXPECT_TRUE(defaults.options.cataloguePath.empty());
}

TEST(CliOptionsTest, UpdateCollectsNamedDevicesInOrder) {
  // -d and --device each take one value, and any other bare word after update is a device too.
  const auto parsed = Parse({"update", "-d", "0x1", "2", "--device", "02-2152A-00042", "3",
                             "--parallel", "4", "--dry-run", "--recovery", "--restart-wait", "9"});
  ASSERT_TRUE(parsed.run) << parsed.errors;
  const std::vector<std::string> expected = {"0x1", "02-2152A-00042", "2", "3"};
  // The two --device values come before the two positional ones, whatever order they had on the
  // line.
  EXPECT_EQ(parsed.options.devices, expected) << "--device values first, then the positional ones";
  EXPECT_EQ(parsed.options.parallel, 4);
  EXPECT_TRUE(parsed.options.dryRun);
  EXPECT_TRUE(parsed.options.recovery);
  EXPECT_DOUBLE_EQ(parsed.options.restartWaitSeconds, 9);
  EXPECT_FALSE(parsed.options.all);
  // Without --parallel, updates run one at a time.
  EXPECT_EQ(Parse({"update", "--all"}).options.parallel, 1);
}

TEST(CliOptionsTest, IpAndForceIpArguments) {
  // ip set takes its arguments in order: device, address, mask and then an optional gateway.
  auto set = Parse({"ip", "set", "0x2", "169.254.1.22", "255.255.0.0", "169.254.0.1"});
  ASSERT_TRUE(set.run) << set.errors;
  EXPECT_EQ(set.options.device, "0x2");
  EXPECT_EQ(set.options.address, "169.254.1.22");
  EXPECT_EQ(set.options.mask, "255.255.0.0");
  EXPECT_EQ(set.options.gateway, "169.254.0.1");
  auto force = Parse({"force-ip", "02:54:51:00:00:01", "169.254.1.9", "255.255.0.0"});
  ASSERT_TRUE(force.run) << force.errors;
  EXPECT_EQ(force.options.mac, "02:54:51:00:00:01");
  // force-ip with no fourth argument leaves the gateway empty.
  EXPECT_TRUE(force.options.gateway.empty());
}

// Every line that cannot run exits with ExitUsage and says why on standard error.
TEST(CliOptionsTest, UsageErrorsExitWithTwo) {
  struct tCase {
    std::vector<std::string> words;
    std::string says;
  };
  const tCase cases[] = {
      {{}, "subcommand is required"},
      {{"fly"}, "'fly' is not a command"},
      {{"--wait", "2", "fly"}, "'fly' is not a command"},
      {{"update"}, "name the devices to load"},
      {{"update", "--all", "1"}, "either --all or the devices"},
      {{"update", "--all", "--parallel", "0"}, "--parallel"},
      {{"update", "--all", "--parallel", "x"}, "--parallel"},
      {{"list", "--wait", "-1"}, "--wait"},
      {{"info"}, "device"},
      {{"ip"}, "subcommand is required"},
      {{"ip", "set", "1"}, "give a persistent ADDRESS and MASK"},
      {{"ip", "set", "1", "169.254.1.2"}, "needs its subnet MASK"},
      {{"ip", "set", "1", "--dhcp", "--link-local"}, "only one of"},
      {{"ip", "set", "1", "169.254.1.2", "255.255.0.0", "--dhcp"}, "only one of"},
      {{"force-ip", "02:54:51:00:00:01", "169.254.1.2"}, "mask"},
      {{"list", "--colour"}, "--colour"},
  };
  for (const tCase& c : cases) {
    const auto parsed = Parse(c.words);
    EXPECT_FALSE(parsed.run) << testing::PrintToString(c.words);
    EXPECT_EQ(parsed.exitCode, ExitUsage) << testing::PrintToString(c.words);
    EXPECT_NE(parsed.errors.find(c.says), std::string::npos)
        << testing::PrintToString(c.words) << " said: " << parsed.errors;
    // A refused line writes nothing to output; its whole message goes to errors.
    EXPECT_TRUE(parsed.output.empty());
  }
}

TEST(CliOptionsTest, HelpAndVersionExitWithZero) {
  const auto version = Parse({"--version"});
  // --version is not a run: it exits with success and prints the program name and version as its
  // only line.
  EXPECT_FALSE(version.run);
  EXPECT_EQ(version.exitCode, ExitSuccess);
  EXPECT_EQ(version.output, "tarnwick-cli " + CCliOptions::Version() + "\n");

  const auto help = Parse({"--help"});
  EXPECT_EQ(help.exitCode, ExitSuccess);
  for (const char* word : {"Usage:", "list", "contents", "update", "info", "ip", "force-ip",
                           "doctor", "Exit status:", "3  no matching device found"})
    EXPECT_NE(help.output.find(word), std::string::npos) << word;

  struct tCase {
    std::vector<std::string> words;
    std::string option;
  };
  // The help for each command names at least one option or argument that belongs to that command.
  const tCase commands[] = {
      {{"list", "--help"}, "--wait"},       {{"contents", "--help"}, "--catalogue"},
      {{"update", "--help"}, "--parallel"}, {{"info", "--help"}, "--recovery"},
      {{"ip", "get", "--help"}, "DEVICE"},  {{"ip", "set", "--help"}, "--link-local"},
      {{"force-ip", "--help"}, "MAC"},      {{"doctor", "--help"}, "--json"},
  };
  for (const tCase& c : commands) {
    const auto parsed = Parse(c.words);
    EXPECT_EQ(parsed.exitCode, ExitSuccess) << c.words.front();
    EXPECT_NE(parsed.output.find(c.option), std::string::npos)
        << testing::PrintToString(c.words) << ":\n"
        << parsed.output;
  }
}

}  // namespace
